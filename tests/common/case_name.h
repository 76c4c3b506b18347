#pragma once

#include <cctype>
#include <string>

// A text as the name of a test case of its own: every character but a letter or a digit becomes
// '_' ("EOS R5 Mark II" -> "EOS_R5_Mark_II").
inline std::string caseName(std::string text)
{
    for (char &c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}
