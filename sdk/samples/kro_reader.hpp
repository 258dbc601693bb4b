// A C++ face for KROLib: one kro::Reader object is the session (opened by
// its constructor, closed by its destructor, also when an exception leaves
// the scope), and every call that does not succeed throws kro::Error, which
// names the function and its result code.
#ifndef KRO_READER_HPP
#define KRO_READER_HPP

#include <KROLib.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kro {

class Error : public std::runtime_error {
public:
    // The message joins the two values, for example "KROStatus failed (result 1)". The name is
    // kept as a bare pointer, not copied, so it must outlive the exception; the callers here pass
    // string literals.
    Error(const char *function, int code)
        : std::runtime_error(std::string(function) + " failed (result " + std::to_string(code) + ")"),
          function_(function), code_(code) {}
    const char *function() const noexcept { return function_; }
    int code() const noexcept { return code_; }

private:
    const char *function_;
    int code_;
};

// Turns a result code into an exception: KRO_OK returns quietly, any other value throws.
inline void Check(const char *function, int result) {
    if (result != KRO_OK) throw Error(function, result);
}

// The order matters: each enumerator's value is an index into the table in Affixes().
enum class Affix { Pre, Post, Remove, PrePS2, PostPS2, RemovePS2 };

class Reader {
public:
    // The library keeps one session per process, so there is one Reader at a
    // time: a second one would share, and on destruction close, the first's.
    explicit Reader(const std::string &port, const std::string &baud = "115200", const std::string &parity = "None") {
        // exchange() tests and sets the flag in one step, so two threads constructing at once
        // cannot both pass. The loser throws with the flag still true, as it belongs to the
        // existing Reader.
        if (open_.exchange(true)) throw std::logic_error("a kro::Reader is open already: one session per process");
        if (OpenKROService(KRO_MODE_SERIAL, port.c_str(), baud.c_str(), parity.c_str()) != KRO_OK) {
            // A constructor that throws gets no destructor call, so the flag is released here or
            // no later Reader could be built. A failed open holds nothing, so there is nothing to
            // close.
            open_ = false;
            throw Error("OpenKROService", KRO_FAIL);
        }
    }
    ~Reader() {
        // Closing comes before the flag is cleared. Otherwise a new Reader on another thread could
        // join the still open session, ignoring its own port, and then lose it to this close.
        CloseKROService();
        open_ = false;
    }
    // A copy would close the session a second time. Deleting the copies also leaves the class
    // without moves.
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    std::string HardwareVersion() const { return Text("KROHWVer", KROHWVer); }
    std::string FirmwareVersion() const { return Text("KROFWVer", KROFWVer); }

    std::uint8_t Status() const { return ReadByte("KROStatus", KROStatus); }
    // The library compares the value the reader reports back with the one sent, so a mismatch
    // throws too.
    void SetStatus(std::uint8_t value) { Check("KROStatus", KROStatus(KRO_OP_WRITE, &value)); }
    std::uint8_t Uart() const { return ReadByte("KROUART", KROUART); }
    void SetUart(std::uint8_t value) { Check("KROUART", KROUART(KRO_OP_WRITE, &value)); }
    std::pair<std::uint8_t, std::uint8_t> IdCode() const {
        std::uint8_t first = 0, second = 0;
        Check("KROIDCode", KROIDCode(KRO_OP_READ, &first, &second));
        return {first, second};
    }
    void SetIdCode(std::uint8_t first, std::uint8_t second) {
        Check("KROIDCode", KROIDCode(KRO_OP_WRITE, &first, &second));
    }

    std::string AffixString(Affix which) const {
        std::uint8_t text[KRO_AFFIX_BUFFER_SIZE];
        std::uint32_t length = 0;
        const Function &affix = Affixes(which);
        Check(affix.name, affix.call(KRO_OP_READ, text, &length));
        return std::string(reinterpret_cast<const char *>(text), length);
    }
    void SetAffixString(Affix which, const std::string &text) {
        // The length travels in one byte: 255 bytes pass, 256 throw here before anything is sent.
        if (text.size() > 255) throw std::length_error("an affix string holds at most 255 bytes");
        // The library takes a non-const pointer even for a set, so it gets a private copy.
        std::string copy = text;
        auto length = static_cast<std::uint32_t>(copy.size());
        const Function &affix = Affixes(which);
        Check(affix.name, affix.call(KRO_OP_WRITE, reinterpret_cast<std::uint8_t *>(copy.data()), &length));
    }

    // Asks the reader for the ID of the key at it.
    std::string ReadId(bool second_form = false) {
        std::uint8_t id[KRO_ID_BUFFER_SIZE];
        std::uint32_t length = 0;
        // Sending the request discards an ID that arrived unasked; collect those with NextKey()
        // first.
        Check("KROReadID", KROReadID(second_form ? KRO_OP_ALT : KRO_OP_READ, id, &length));
        return std::string(reinterpret_cast<const char *>(id), length);
    }
    // What the reader sent by itself within the next 200 ms, if anything.
    std::optional<std::string> NextKey() {
        std::uint8_t id[KRO_ID_BUFFER_SIZE];
        std::uint32_t length = 0;
        // Every failure becomes nullopt, not just silence from the reader. Several IDs queued
        // since the last command come back joined in one string.
        if (KROGetID(id, &length) != KRO_OK) return std::nullopt;
        return std::string(reinterpret_cast<const char *>(id), length);
    }

    void Buzzer() { Check("KROBuzzerOn", KROBuzzerOn()); }
    void Save() { Check("KROSaveData", KROSaveData()); }
    // The library reports no result here, so this call cannot throw Error.
    void RestoreDefaults() { KROResetDefault(); }

private:
    using TextCall = int(__stdcall *)(std::uint8_t *, std::uint32_t *);
    using ByteCall = int(__stdcall *)(int, std::uint8_t *);
    using AffixCall = int(__stdcall *)(int, std::uint8_t *, std::uint32_t *);
    struct Function {
        const char *name;
        AffixCall call;
    };

    static std::string Text(const char *name, TextCall call) {
        std::uint8_t text[KRO_VERSION_BUFFER_SIZE];
        std::uint32_t length = 0;
        Check(name, call(text, &length));
        return std::string(reinterpret_cast<const char *>(text), length);
    }
    static std::uint8_t ReadByte(const char *name, ByteCall call) {
        std::uint8_t value = 0;
        Check(name, call(KRO_OP_READ, &value));
        return value;
    }
    static const Function &Affixes(Affix which) {
        // Rows follow the order of Affix: PrePS2 is 3 and picks KROPreAmblePS2. Being static, the
        // table outlives the returned reference.
        static const Function table[] = {
            {"KROPreAmble", KROPreAmble},       {"KROPostAmble", KROPostAmble},
            {"KRORemoveAmble", KRORemoveAmble}, {"KROPreAmblePS2", KROPreAmblePS2},
            {"KROPostAmblePS2", KROPostAmblePS2}, {"KRORemoveAmblePS2", KRORemoveAmblePS2},
        };
        return table[static_cast<int>(which)];
    }

    static inline std::atomic<bool> open_{false};
};

}  // namespace kro

#endif
