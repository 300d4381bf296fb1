#pragma once

#include "comm_protocol.h"
#include "config_block_if.h"
#include "module_type.h"

// Where one setting sits in the configuration bytes: the byte, the position
// of its lowest bit and the mask of its width.
struct CConfigField {
  unsigned short byte;
  unsigned shift;
  unsigned mask;

  // The value as the converter gets it: the bits above the width dropped.
  template <typename T> UByte Bits(T value) const {
    return static_cast<UByte>(static_cast<unsigned>(value) & mask);
  }

  // The field's bits as they stand in configuration byte `index`; none when
  // the field lives in another byte.
  template <typename T> unsigned char Pack(unsigned short index, T value) const {
    if (index != byte) {
      return 0;
    }
    return static_cast<unsigned char>(Bits(value) << shift);
  }

  template <typename T> T Unpack(const unsigned char* bytes) const {
    return static_cast<T>((bytes[byte] >> shift) & mask);
  }
};

// Both models' blocks move their four bytes as one configuration transfer.
template <typename Block> int WriteConfigBytes(const Block& block, CCommProtocol& protocol) {
  const CConfigBytes bytes = PackConfigBytes(block);
  return protocol.WriteConfigData(block.GetFPGAID(), block.GetBlockID(), bytes.data(),
                                  kConfigByteCount);
}

inline bool ReadConfigBytes(const CConfigBlockIF& block, CCommProtocol& protocol,
                            CConfigBytes& bytes) {
  return protocol.ReadConfigData(block.GetFPGAID(), block.GetBlockID(), bytes.data(),
                                 kConfigByteCount) == kCommSuccess;
}

// The configuration bytes packed from a block's fields.
template <typename Block> CConfigBytes PackConfigBytes(const Block& block) {
  return {block.GetConfigByte(0), block.GetConfigByte(1), block.GetConfigByte(2),
          block.GetConfigByte(3)};
}
