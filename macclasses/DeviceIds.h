#pragma once

#include <cstdint>

// The USB identity of the Tarvo converters: the maker's vendor id and the
// product id that every converter model shares. The notifier matches on this
// pair only.
constexpr std::int32_t kTarvoVendorID = 0x3A7C;
constexpr std::int32_t kTarvoConverterProductID = 0x0C01;
