#pragma once

#include <map>
#include <vector>

#include "module_type.h"

// Lookups in the catalogue's and the model's maps keyed by id: an absent id
// gives null and never inserts.
template <typename Map> auto* FindIn(Map& map, UByte id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

// Empties `ids`, then appends the map's ids in ascending order.
template <typename Map> void KeysOf(const Map& map, std::vector<UByte>& ids) {
  ids.clear();
  for (const auto& entry : map) {
    ids.push_back(entry.first);
  }
}
