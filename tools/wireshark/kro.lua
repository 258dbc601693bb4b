-- Wireshark dissector for kro-spy's captures (kro-spy --pcap FILE).
-- Open one with:  wireshark -X lua_script:tools/wireshark/kro.lua FILE
-- or copy this file into Wireshark's personal plugins folder.
--
-- Each packet is one event of kro-spy, under link type USER0:
--   direction (0 host to reader, 1 reader to host), kind, flags (1 late,
--   2 check byte wrong, 4 overlap, 8 ambiguous, 16 continued), delay in
--   tenths of a millisecond (4 bytes, big-endian), the request's length
--   (2 bytes) and bytes, kro-spy's name for the event (length, 2 bytes, and
--   text), with flag 4 or 8 the earlier request (length, 2 bytes, and
--   bytes), then the bytes on the line.
-- The last four kinds are kro-spy's own events: a port lost or back, bytes
-- it could not pass on, decoded lines an output had to drop.
-- The dissector decodes the frames itself and names them as kro-spy does.

local kro = Proto("kro", "KRO reader serial line")

local kinds = { [0] = "command", "affix-set", "loader", "image", "junk", "answer", "no-answer", "unsolicited",
                "link-lost", "link-back", "not-passed-on", "lines-dropped" }
local dirs = { [0] = "host", [1] = "reader" }

local f = kro.fields
f.dir = ProtoField.string("kro.dir", "Direction")
f.kind = ProtoField.string("kro.kind", "Kind")
f.name = ProtoField.string("kro.name", "Name")
f.spy_name = ProtoField.string("kro.spy_name", "Name given by kro-spy")
f.hex = ProtoField.string("kro.hex", "Bytes (hex)")
f.data = ProtoField.bytes("kro.data", "Bytes")
f.command = ProtoField.uint8("kro.command", "Command", base.HEX)
f.arg1 = ProtoField.uint8("kro.arg1", "Argument 1", base.HEX)
f.arg2 = ProtoField.uint8("kro.arg2", "Argument 2", base.HEX)
f.check = ProtoField.string("kro.check", "Check byte")
f.check_ok = ProtoField.bool("kro.check_ok", "Check byte ok")
f.request = ProtoField.string("kro.request", "Request (hex)")
f.request_name = ProtoField.string("kro.request_name", "Answers")
f.delay_ms = ProtoField.double("kro.delay_ms", "Delay after the request (ms)")
f.late = ProtoField.bool("kro.late", "Late: past the library's 200 ms window")
f.overlap = ProtoField.bool("kro.overlap", "Sent while an earlier request was unanswered")
f.ambiguous = ProtoField.bool("kro.ambiguous", "May answer the earlier request as well")
f.continued = ProtoField.bool("kro.continued", "The rest of a run of bytes cut into parts")
f.other_request = ProtoField.string("kro.other_request", "Earlier request (hex)")
f.other_request_name = ProtoField.string("kro.other_request_name", "Earlier request")

local affix_names = { "PreAmble", "PostAmble", "RemoveAmble", "PreAmblePS2", "PostAmblePS2", "RemoveAmblePS2" }
local affix_get = { [0x20] = 1, [0x24] = 2, [0x28] = 3, [0x30] = 4, [0x34] = 5, [0x38] = 6 }
local affix_set = { [0x21] = 1, [0x25] = 2, [0x29] = 3, [0x31] = 4, [0x35] = 5, [0x39] = 6 }
-- The check bytes the library sends for the affix get frames (four are 4 above the sum).
local affix_get_check = { [0x20] = 0x7D, [0x24] = 0x85, [0x28] = 0x89, [0x30] = 0x8D, [0x34] = 0x95, [0x38] = 0x99 }

-- Whether flag bit `bit` (1, 2, 4, ...) is set; Lua 5.2 has no bit operators.
local function has(flags, bit) return math.floor(flags / bit) % 2 == 1 end

local function hex2(b) return string.format("0x%02X", b) end

local function hex_string(bytes)
    local parts = {}
    for i = 1, #bytes do parts[i] = string.format("%02X", bytes[i]) end
    return table.concat(parts, " ")
end

local simple_escapes = { [0x0D] = "r", [0x0A] = "n", [0x09] = "t", [0x07] = "a", [0x08] = "b", [0x0C] = "f",
                         [0x0B] = "v", [0x1B] = "e", [0x5C] = "\\", [0x22] = "\"" }

-- Printable ASCII as it is, C escapes for the rest (as kro-spy and kro-sim print them).
local function escaped(bytes)
    local out = {}
    for i = 1, #bytes do
        local b = bytes[i]
        if b >= 0x20 and b < 0x7F and b ~= 0x5C and b ~= 0x22 then
            out[#out + 1] = string.char(b)
        elseif simple_escapes[b] then
            out[#out + 1] = "\\" .. simple_escapes[b]
        else
            out[#out + 1] = string.format("\\x%02X", b)
        end
    end
    return table.concat(out)
end

local function command_name(c, a1, a2)
    if c == 0x02 or c == 0x03 then
        local setting = c == 0x02 and "status" or "UART"
        return a1 == 0x01 and (setting .. " set " .. hex2(a2)) or (setting .. " get")
    end
    if c == 0x00 then return "hardware version" end
    if c == 0x01 then return "firmware version" end
    if c == 0x10 then return "ID code get" end
    if c == 0x11 then return "ID code set " .. hex2(a1) .. " " .. hex2(a2) end
    if c == 0x12 then
        return a1 == 0x01 and "read ID, second form (with PreAmble and PostAmble)" or "read ID"
    end
    if affix_get[c] then return affix_names[affix_get[c]] .. " get" end
    if c == 0x40 then return "buzzer" end
    if c == 0xF0 and a1 == 0x00 then return "restore defaults" end
    if c == 0xF0 and a1 == 0x01 then return "save settings" end
    if c == 0xFF then return "loader entry" end
    return "unknown command " .. hex2(c)
end

local function check_verdict(c, a1, a2, check)
    local sum = (0x1B + 0x42 + c + a1 + a2) % 256
    if check == sum then return "check ok", true end
    if affix_get[c] and a1 == 0 and a2 == 0 and check == affix_get_check[c] then return "check ok", true end
    return "check byte " .. hex2(check) .. " wrong (sum " .. hex2(sum) .. ")", false
end

-- The name of a host frame from its bytes; nil where only kro-spy knows it.
local function frame_name(bytes)
    if #bytes == 7 and bytes[1] == 0x1B and bytes[2] == 0x42 and bytes[7] == 0x0D then
        return command_name(bytes[3], bytes[4], bytes[5])
    end
    if #bytes >= 4 and bytes[1] == 0x1B and bytes[2] == 0x42 and affix_set[bytes[3]] then
        local s = {}
        for i = 5, #bytes do s[#s + 1] = bytes[i] end
        return affix_names[affix_set[bytes[3]]] .. " set \"" .. escaped(s) .. "\" (" .. #s .. " bytes)"
    end
    if #bytes == 7 and bytes[1] == 0x40 and bytes[2] == 0x52 then
        return "loader '" .. escaped({ bytes[3] }) .. "'"
    end
    return nil
end

local function byte_list(tvb, offset, length)
    local bytes = {}
    for i = 0, length - 1 do bytes[i + 1] = tvb(offset + i, 1):uint() end
    return bytes
end

function kro.dissector(tvb, pinfo, tree)
    if tvb:len() < 11 then return 0 end
    local dir = dirs[tvb(0, 1):uint()] or "?"
    local kind = kinds[tvb(1, 1):uint()] or "?"
    local flags = tvb(2, 1):uint()
    local delay = tvb(3, 4):uint() / 10.0
    local request_length = tvb(7, 2):uint()
    local request = byte_list(tvb, 9, request_length)
    local name_at = 9 + request_length
    local name_length = tvb(name_at, 2):uint()
    local spy_name = tvb(name_at + 2, name_length):string()
    local data_at = name_at + 2 + name_length
    local has_other = has(flags, 4) or has(flags, 8)
    local other, other_at, other_length = {}, data_at, 0
    if has_other then
        other_length = tvb(data_at, 2):uint()
        other_at = data_at + 2
        other = byte_list(tvb, other_at, other_length)
        data_at = other_at + other_length
    end
    local data_length = tvb:len() - data_at
    local data = byte_list(tvb, data_at, data_length)

    pinfo.cols.protocol = "KRO"
    local subtree = tree:add(kro, tvb(), "KRO " .. dir .. " " .. kind)
    subtree:add(f.dir, tvb(0, 1), dir)
    subtree:add(f.kind, tvb(1, 1), kind)

    local name = spy_name
    if kind == "command" or kind == "affix-set" or kind == "loader" then
        name = frame_name(data) or spy_name
    elseif kind == "answer" or kind == "unsolicited" then
        name = "\"" .. escaped(data) .. "\""
    end
    subtree:add(f.name, tvb(name_at + 2, name_length), name)
    subtree:add(f.spy_name, tvb(name_at + 2, name_length), spy_name)
    if data_length > 0 then
        subtree:add(f.data, tvb(data_at, data_length))
        subtree:add(f.hex, tvb(data_at, data_length), hex_string(data))
    end
    local info = dir .. " " .. name
    if kind == "command" and #data == 7 then
        subtree:add(f.command, tvb(data_at + 2, 1))
        subtree:add(f.arg1, tvb(data_at + 3, 1))
        subtree:add(f.arg2, tvb(data_at + 4, 1))
        local verdict, ok = check_verdict(data[3], data[4], data[5], data[6])
        subtree:add(f.check, tvb(data_at + 5, 1), verdict)
        subtree:add(f.check_ok, tvb(data_at + 5, 1), ok)
        info = info .. ", " .. verdict
    end
    if kind == "answer" or kind == "no-answer" then
        local request_name = frame_name(request) or "?"
        subtree:add(f.request, tvb(9, request_length), hex_string(request))
        subtree:add(f.request_name, tvb(9, request_length), request_name)
        subtree:add(f.delay_ms, tvb(3, 4), delay)
        info = info .. " (" .. (kind == "answer" and "answer to " or "for ") .. request_name ..
               string.format(" after %.1f ms", delay) .. ")"
    end
    local late = has(flags, 1)
    subtree:add(f.late, tvb(2, 1), late)
    if late then info = info .. ", LATE" end
    subtree:add(f.overlap, tvb(2, 1), has(flags, 4))
    subtree:add(f.ambiguous, tvb(2, 1), has(flags, 8))
    subtree:add(f.continued, tvb(2, 1), has(flags, 16))
    if has_other then
        local other_name = frame_name(other) or "?"
        subtree:add(f.other_request, tvb(other_at, other_length), hex_string(other))
        subtree:add(f.other_request_name, tvb(other_at, other_length), other_name)
        if has(flags, 4) then info = info .. ", sent while " .. other_name .. " was unanswered" end
        if has(flags, 8) then info = info .. ", may answer the earlier " .. other_name .. " as well" end
    end
    if has(flags, 16) then info = info .. " (continued)" end
    pinfo.cols.info = info
    return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, kro)
