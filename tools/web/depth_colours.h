#pragma once
// A camera's metric depth buffer as a colour image people can read.
#include <string>
#include <string_view>

namespace vantorel::web {

// `depth` holds one little-endian 32-bit float per pixel, metres. Near is warm, far is cool;
// pixels where nothing was rendered (at or beyond `far_limit`) and non-finite ones are black.
// Answers RGBA bytes of the same pixel count.
std::string depth_colour_map(std::string_view depth, float far_limit = 999.0f);

}  // namespace vantorel::web
