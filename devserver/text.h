#pragma once

#include <cctype>
#include <string>

namespace devserver {

// ASCII lower case: header names and search keys, never display text.
inline std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace devserver
