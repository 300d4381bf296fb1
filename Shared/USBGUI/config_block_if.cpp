/*
 * Ties a configuration block to its engine; Set forwards the index and ids but drops the value
 * argument.
 */
#include "config_block_if.h"

#include "cmd_engine.h"

CConfigBlockIF::CConfigBlockIF(CCmdEngine& engine, UByte fpgaID, UByte blockID)
    : _cmdEngine(engine), _fpgaID(fpgaID), _blockID(blockID) {}

int CConfigBlockIF::Set(UByte parameterIndex, UByte) {
  return _cmdEngine.Set(parameterIndex, _fpgaID, _blockID);
}

int CConfigBlockIF::SetAll() {
  return _cmdEngine.SetAll(_fpgaID, _blockID);
}
