// The fuzzer's bytes as a command line: arguments separated by zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Splits the bytes at each zero byte; a trailing empty argument counts too.
inline std::vector<std::string> FuzzArguments(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    return args;
}
