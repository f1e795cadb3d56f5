// The share cards' compiled-in files: the five mascot pictures (PNG) and the five font faces
// (TTF), in the order the renderer loads them. The bytes live as long as the program.
#pragma once

#include <span>
#include <string_view>

namespace dustpail::card::assets {

struct Asset {
  std::string_view name;   // picture: "judge", "mourner", …; face: its file name
  std::string_view bytes;
};

std::span<const Asset> pictures();
std::span<const Asset> faces();

}  // namespace dustpail::card::assets
