#pragma once
// Blank-separated words of a text. Only the blank (20h) separates words;
// tabs and NUL bytes are parts of words. Word numbers and positions count
// from 1.
#include <cstddef>
#include <string_view>

namespace veldra {

std::size_t countWords(std::string_view text);

// Finds word number `n`. On success stores its 1-based start and its
// length and returns 0; otherwise returns -1 and leaves both untouched.
int locateWord(std::string_view text, long n, std::size_t& start, std::size_t& length);

}  // namespace veldra
