#pragma once

#include <cstdint>

// The USB identity of the Tarvo converters: the maker's vendor id and the
// product id that every converter model shares. The USB notifier matches on
// this pair only.
constexpr std::int32_t kTarvoVendorID = 0x3A7C;
constexpr std::int32_t kTarvoConverterProductID = 0x0C01;

// The maker's FireWire devices are served by the maker's own driver: the
// devices it has taken are the ones reported.
constexpr const char* kWendoDriverName = "com_tarvo_iokit_wendo";
// The maker's PCI vendor id; its PCI devices are matched on it alone.
constexpr std::int32_t kTarvoPCIVendorID = 0x1F7C;
