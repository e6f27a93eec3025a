#pragma once

#include <span>
#include <string>
#include <string_view>

// The candidate closest to `name` by edit distance (the Levenshtein distance
// of the lower-case texts), the first of equally close ones; empty when
// there is no candidate. For the "did you mean" of a message about an
// unknown name.
std::string nearestName(std::string_view name, std::span<const std::string> candidates);
