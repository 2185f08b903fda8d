#pragma once
// DOS text shown as UTF-8: every byte of code page 437 is the character
// it shows on a PC screen, the control range included, so no byte of a
// node label reaches a terminal as a control and none reaches XML or JSON
// as an invalid character.
#include <string>
#include <string_view>

namespace veldra::ctl {

// The UTF-8 form of one CP437 byte.
std::string_view cp437Char(unsigned char byte);
std::string toUtf8(std::string_view dosText);

}  // namespace veldra::ctl
