// The converter's answers as the protocol decodes them: the first byte picks
// a command, the next ones its arguments, and the rest is what the converter
// sends back, however it is cut. Decoding never crashes, overruns a buffer,
// leaks, or runs away with memory or time.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "comm_protocol.h"
#include "module_type.h"

namespace {

// A link whose far end answers with the fuzz bytes; a read finds what is
// left of them, and none once they are used up, as a silent converter.
class FuzzLink : public CSerialIF {
public:
  // Keeps only the pointer, so the fuzz bytes must outlive the link.
  FuzzLink(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}

  // Hands out the lesser of what is asked and what is left: with 3 bytes left, a read of 4 returns
  // 3 and the next returns 0. _at does not pass _size, so the subtraction cannot wrap.
  int StreamIn(unsigned char* buffer, unsigned int count) override {
    const std::size_t given = std::min<std::size_t>(count, _size - _at);
    // Skips the copy when nothing is left, since memcpy must not be given a null pointer even for
    // a size of zero.
    if (given > 0) {
      std::memcpy(buffer, _data + _at, given);
    }
    _at += given;
    return static_cast<int>(given);
  }
  // Requests are dropped, so the answers do not depend on what was asked.
  void StreamOut(const unsigned char*, unsigned int) override {}
  // The answers come after each request, so a flush finds none waiting.
  void FlushInput() override {}

private:
  const std::uint8_t* _data;
  std::size_t _size;
  std::size_t _at = 0;
};

class NoProgress : public CProgressIF {
public:
  // Keeps the last value so that GetProgress gives back what was set.
  void SetProgress(float fraction) override { _fraction = fraction; }
  float GetProgress() const override { return _fraction; }

private:
  float _fraction = 0;
};

// A command's arguments, from the bytes after the one that picks it.
struct Arguments {
  std::uint8_t bytes[8] = {};

  unsigned char Byte(int at) const { return bytes[at]; }
  // Reads high byte first: 0x12, 0x34 gives 0x1234. It uses two bytes, so at may be at most 6.
  unsigned short Short(int at) const {
    return static_cast<unsigned short>((bytes[at] << 8) | bytes[at + 1]);
  }
  // The first half is widened to unsigned before the shift, because 0xFFFF shifted by 16 would
  // overflow an int. It reads four bytes, so at may be at most 4.
  unsigned int Long(int at) const { return (unsigned{Short(at)} << 16) | Short(at + 2); }
  // Legal interfaces and some that are not.
  InterfaceDefinition Interface() const {
    // Maps the last argument byte to -1 to 4: 0 gives -1, 5 gives 4, and 6 gives -1 again.
    return static_cast<InterfaceDefinition>(static_cast<int>(bytes[7] % 6) - 1);
  }
  // A count that keeps a run short: up to 4 KiB.
  unsigned short Count() const { return static_cast<unsigned short>(Short(4) % 4097); }
};

using Command = std::function<void(CCommProtocol&, const Arguments&)>;

// Holds at least one byte, so data() is a valid pointer even for a count of zero.
std::vector<unsigned char> Buffer(unsigned int count) {
  return std::vector<unsigned char>(std::max(count, 1u));
}

// The image has exactly the announced length, so a transfer ends through the answers and not
// through a stream that runs dry.
std::istringstream Image(unsigned int count) {
  return std::istringstream(std::string(count, '\x5A'));
}

// The position in this table is what the first input byte selects. Inserting or removing an entry
// changes which command a saved input runs.
const Command kCommands[] = {
    [](CCommProtocol& p, const Arguments&) {
      unsigned char version = 0;
      p.ReadProtocolVersion(version);
    },
    [](CCommProtocol& p, const Arguments&) {
      CModuleType type;
      p.ReadModuleInfo(type);
    },
    [](CCommProtocol& p, const Arguments&) {
      ModuleTypeID type = kModuleTypeUnknown;
      p.ReadModuleTypeID(type);
    },
    [](CCommProtocol& p, const Arguments& a) {
      unsigned char major = 0;
      unsigned char minor = 0;
      p.ReadFPGAFirmwareRevision(a.Interface(), a.Byte(0), a.Short(1), major, minor);
    },
    [](CCommProtocol& p, const Arguments& a) {
      // Count() depends only on the fixed argument bytes, so the buffer and the count passed below
      // agree.
      auto data = Buffer(a.Count());
      p.ReadConfigData(a.Byte(0), a.Byte(1), data.data(), a.Count());
    },
    [](CCommProtocol& p, const Arguments& a) {
      auto data = Buffer(a.Count());
      p.ReadConfigParameter(a.Byte(0), a.Byte(1), a.Short(2), data.data(), a.Count());
    },
    [](CCommProtocol& p, const Arguments& a) {
      auto data = Buffer(a.Count());
      p.ReadConfigSubblock(a.Byte(0), a.Byte(1), a.Short(2), data.data(), a.Count());
    },
    [](CCommProtocol& p, const Arguments& a) {
      auto data = Buffer(a.Count());
      p.ReadDeviceData(a.Interface(), a.Byte(0), a.Short(1), data.data(), a.Count());
    },
    [](CCommProtocol& p, const Arguments&) {
      unsigned char major = 0;
      unsigned char minor = 0;
      p.ReadReleaseVersion(major, minor);
    },
    [](CCommProtocol& p, const Arguments&) {
      std::string name;
      p.ReadModuleName(name);
    },
    [](CCommProtocol& p, const Arguments&) {
      std::string id;
      p.ReadBoardAssemblyID(id);
    },
    [](CCommProtocol& p, const Arguments&) {
      std::string serial;
      p.ReadSerialID(serial);
    },
    [](CCommProtocol& p, const Arguments& a) {
      // The count is a single byte, at most 255, so 256 bytes hold any answer that was asked for.
      unsigned char data[256];
      p.ReadDeviceDataImmediate(a.Interface(), a.Byte(0), a.Short(1), data, a.Byte(3));
    },
    [](CCommProtocol& p, const Arguments& a) {
      unsigned char major = 0;
      unsigned char minor = 0;
      p.ReadLUTFirmwareRevision(a.Interface(), a.Byte(0), a.Byte(1), a.Short(2), major, minor);
    },
    [](CCommProtocol& p, const Arguments& a) {
      auto data = Buffer(a.Count());
      // Enters the data phase directly, without a start request, so the last argument takes values
      // from 0 to 65535 that come from the input and not from an answer.
      p.RequestData(data.data(), a.Count(), a.Short(2));
    },
    [](CCommProtocol& p, const Arguments& a) {
      const auto data = Buffer(a.Count());
      p.SendData(data.data(), a.Count(), a.Short(2));
    },
    [](CCommProtocol& p, const Arguments& a) {
      const auto data = Buffer(a.Count());
      p.WriteConfigData(a.Byte(0), a.Byte(1), data.data(), a.Count());
    },
    [](CCommProtocol& p, const Arguments& a) {
      const auto data = Buffer(a.Count());
      p.WriteConfigParameter(a.Byte(0), a.Byte(1), a.Short(2), data.data(), a.Count());
    },
    [](CCommProtocol& p, const Arguments& a) {
      const auto data = Buffer(a.Count());
      p.WriteDeviceData(a.Interface(), a.Byte(0), a.Short(1), data.data(), a.Count());
    },
    [](CCommProtocol& p, const Arguments& a) {
      // Zeroed because the protocol reads from this array; uninitialised bytes would make runs
      // differ and trip a memory checker.
      unsigned char data[256] = {};
      p.WriteDeviceDataImmediate(a.Interface(), a.Byte(0), a.Short(1), data, a.Byte(3));
    },
    [](CCommProtocol& p, const Arguments& a) {
      std::istringstream image = Image(a.Count());
      p.CNCAppFirmwareUpdate(image, a.Count());
    },
    [](CCommProtocol& p, const Arguments& a) {
      std::istringstream image = Image(a.Count());
      p.FPGAFirmwareUpdate(a.Interface(), a.Byte(0), a.Short(1), image, a.Count());
    },
    [](CCommProtocol& p, const Arguments& a) {
      std::istringstream image = Image(a.Count());
      p.LUTFirmwareUpdate(a.Interface(), a.Byte(0), a.Byte(1), a.Short(2), a.Byte(3), image,
                          a.Count());
    },
    [](CCommProtocol& p, const Arguments& a) {
      // Lengths run from 0 to 11, so empty strings are covered too. The three writes share one
      // link, so each goes on reading where the one before it stopped.
      p.WriteModuleName(std::string(a.Byte(0) % 12, 'n'));
      p.WriteSerialID(std::string(a.Byte(1) % 12, 's'));
      p.WriteBoardAssemblyID(std::string(a.Byte(2) % 12, 'b'));
    },
    [](CCommProtocol& p, const Arguments& a) {
      // Any byte value is passed as a type, including those that name no module type.
      p.WriteModuleTypeID(static_cast<ModuleTypeID>(a.Byte(0)));
      p.WriteReleaseVersion(a.Byte(1), a.Byte(2));
      p.RefreshFPGA(a.Byte(3), a.Byte(4));
      // These commands follow the earlier ones on the same protocol object, so they also run in
      // the state that a failed exchange leaves behind.
      p.TransferComplete();
      p.ResetModule();
      p.SendAbort();
    },
};

constexpr std::size_t kArgumentBytes = sizeof(Arguments::bytes);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Needs the command byte and all 8 argument bytes, 9 in all. Returning -1 tells libFuzzer not to
  // add the input to its corpus.
  if (size < 1 + kArgumentBytes) {
    return -1;
  }
  Arguments arguments;
  std::memcpy(arguments.bytes, data + 1, kArgumentBytes);
  // The answers start at byte 9. An input of exactly 9 bytes gives an empty link, which acts as a
  // silent converter.
  FuzzLink link(data + 1 + kArgumentBytes, size - 1 - kArgumentBytes);
  NoProgress progress;
  // Declared after the link and the progress object, so it is destroyed before them. All three are
  // new for each input, so no state carries over between runs.
  CCommProtocol protocol(link, progress);
  // The remainder keeps the index inside the table for any first byte.
  kCommands[data[0] % std::size(kCommands)](protocol, arguments);
  return 0;
}
