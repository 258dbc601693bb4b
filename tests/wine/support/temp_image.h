// A firmware image file in the temporary folder, written byte for byte and
// removed again with the object.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace kro::test {

class TempImage {
public:
    TempImage(const std::string& file_name, const std::string& content) {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        path_ = std::string(dir) + file_name;
        Write(content);
    }
    ~TempImage() { DeleteFileA(path_.c_str()); }
    TempImage(const TempImage&) = delete;
    TempImage& operator=(const TempImage&) = delete;

    const char* path() const { return path_.c_str(); }
    // Replaces the file's content.
    void Write(const std::string& content) const {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr) return;
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }

private:
    std::string path_;
};

}  // namespace kro::test
