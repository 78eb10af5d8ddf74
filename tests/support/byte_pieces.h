// Short byte sequences for testing scanners that work on blocks of bytes and
// UTF-8 sequences: placed at different offsets, they fall inside, across and
// after a block.
#pragma once

#include <span>
#include <string>
#include <vector>

// Each byte of `bytes` alone and every pair of them; a pair that starts with
// the lead byte of a three- or four-byte sequence is also continued by 0x80,
// 0xBF or 'a' (and a four-byte lead once more by 0x80).
inline std::vector<std::string> BytePieces(std::span<const unsigned char> bytes) {
  std::vector<std::string> pieces;
  for (const unsigned char a : bytes) {
    pieces.emplace_back(1, static_cast<char>(a));
    for (const unsigned char b : bytes) {
      pieces.push_back({static_cast<char>(a), static_cast<char>(b)});
      if (a < 0xE0) continue;
      for (const int c : {0x80, 0xBF, int{'a'}}) {
        pieces.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        if (a >= 0xF0) pieces.push_back(pieces.back() + "\x80");
      }
    }
  }
  return pieces;
}
