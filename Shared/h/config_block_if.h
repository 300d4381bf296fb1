#pragma once

#include <array>

#include "module_type.h"

// The four configuration bytes that hold a converter model's settings.
constexpr unsigned short kConfigByteCount = 4;
using CConfigBytes = std::array<unsigned char, kConfigByteCount>;

class CCmdEngine;
class CCommProtocol;

// One parameter block of one FPGA, held as typed settings, read from and
// written to the converter through the protocol. The application owns each
// block; the engine and the model only refer to it.
class CConfigBlockIF {
public:
  // Stores the three members; sends nothing and calls nothing of the engine.
  CConfigBlockIF(CCmdEngine& engine, UByte fpgaID, UByte blockID);
  virtual ~CConfigBlockIF() = default;
  CConfigBlockIF(const CConfigBlockIF&) = delete;
  CConfigBlockIF& operator=(const CConfigBlockIF&) = delete;

  // Reads the block's bytes into its fields; the number of bytes read, 0 when
  // the read failed.
  virtual int StreamIn(CCommProtocol& protocol) = 0;
  // Writes the block's bytes packed from its fields; the protocol's result.
  virtual int StreamOut(CCommProtocol& protocol) const = 0;

  UByte GetFPGAID() const { return _fpgaID; }
  UByte GetBlockID() const { return _blockID; }

protected:
  // Have the engine write this whole block; 1 when the engine's definition
  // has this FPGA and block, else 0. The value is not passed on: every
  // setting change writes all of the block's bytes.
  int Set(UByte parameterIndex, UByte value);
  int SetAll();

private:
  CCmdEngine& _cmdEngine;
  const UByte _fpgaID;
  const UByte _blockID;
};
