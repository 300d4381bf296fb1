#pragma once

// The ways a converter's bridge hands answers over that every test of the
// whole road runs through: in one piece, byte by byte at the line's pace,
// and cut at random points (two seeds, so that the cuts fall differently).

#include <gtest/gtest.h>

#include "delivery.h"

namespace serialtest {

inline const auto kDeliveries =
    testing::Values(rig::Delivery::Whole(), rig::Delivery::AtLineRate(),
                    rig::Delivery::InRandomPieces(1), rig::Delivery::InRandomPieces(2));

inline std::string DeliveryName(const testing::TestParamInfo<rig::Delivery>& info) {
  return info.param.Name();
}

} // namespace serialtest

namespace rig {
inline void PrintTo(const Delivery& delivery, std::ostream* os) {
  *os << delivery.Name();
}
} // namespace rig
