#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "module_type.h"

class CAssembliesXMLIF;
class CAssemblyXMLIF;
class CAssemblyFPGAXMLIF;
class CAssemblyLookupTableXMLIF;

// One lookup table of one FPGA in one release. File names stay relative to the
// resources folder; their users put the folder in front.
class CAssemblyLookupTable {
public:
  CAssemblyLookupTable() = default;

  void LoadDefinitions(const CAssemblyLookupTableXMLIF& reader);

  CVersion GetVersion() const { return _lutVersion; }
  std::wstring GetFilename() const { return _lutFilename; }

private:
  // Starts at 0.0, unlike the other entries' 255.255; both mean "not set" and
  // loading always overwrites it.
  CVersion _lutVersion;
  std::wstring _lutFilename;
};

// The image of one FPGA in one release; its FPGA id is its key in the assembly.
class CAssemblyFPGA {
public:
  CAssemblyFPGA() = default;

  void LoadDefinitions(const CAssemblyFPGAXMLIF& reader);

  CVersion GetVersion() const { return _fpgaVersion; }
  std::wstring GetFilename() const { return _fpgaFilename; }
  bool IsValidLUT(UByte lutID) const;
  CVersion GetLUTVersion(UByte lutID) const;
  std::wstring GetLUTFilename(UByte lutID) const;

  // Appends the lookup tables' file names (not the image's), ascending id.
  void GetListOfCandidateFiles(std::vector<std::wstring>& files) const;
  // Sets the entry of each lookup-table id; other entries stay.
  void GetListOfLUTFilenames(std::map<int, std::wstring>& filenames) const;

private:
  CVersion _fpgaVersion = CVersion::GetNullVersion();
  std::wstring _fpgaFilename;
  std::map<UByte, CAssemblyLookupTable> _lookupTables;
};

// One release of a module type: the versions and files that make it up.
class CAssembly {
public:
  CAssembly() = default;

  void LoadDefinitions(const CAssemblyXMLIF& reader);

  UByte GetID() const { return _assemblyID; }
  CVersion GetReleaseVersion() const { return _releaseVersion; }
  // Empty matches any board.
  std::string GetBoardAssemblyNumber() const { return _boardAssemblyNumber; }
  std::wstring GetModuleTypeFilename() const { return _moduleTypeFilename; }
  CVersion GetSafeBootVersion() const { return _SafeBootVersion; }
  CVersion GetCNCAppVersion() const { return _CNCAppVersion; }
  std::wstring GetSafeBootFilename() const { return _SafeBootFilename; }
  std::wstring GetCNCAppFilename() const { return _CNCAppFilename; }

  void GetFPGAIDList(std::vector<UByte>& ids) const;
  bool IsValidFPGA(UByte fpgaID) const;
  bool IsValidLUT(UByte fpgaID, UByte lutID) const;
  CVersion GetFPGAVersion(UByte fpgaID) const;
  CVersion GetLUTVersion(UByte fpgaID, UByte lutID) const;
  std::wstring GetFPGAFilename(UByte fpgaID) const;
  std::wstring GetLUTFilename(UByte fpgaID, UByte lutID) const;

  // The release text, followed by " (board)" when asked for and the assembly
  // is tied to a board.
  std::wstring GetLabel(bool withBoardNumber) const;
  // Appends every image file of the release: SafeBoot, CNCApp, then per FPGA
  // (ascending id) its image followed by its lookup tables.
  void GetListOfCandidateFiles(std::vector<std::wstring>& files) const;
  // Fills, per FPGA id, the caller's map of lookup-table id to file name.
  void GetListsOfLUTFilenames(std::map<int, std::map<int, std::wstring>>& filenames) const;

  // Keeps ASCII and turns every other character into '.', one for one, so the
  // result never depends on the process locale.
  std::string ConvertWideToNarrow(std::wstring wide) const;

private:
  const CAssemblyFPGA* FindFPGA(UByte fpgaID) const;

  UByte _assemblyID = 0;
  CVersion _releaseVersion = CVersion::GetNullVersion();
  CVersion _spareVersion = CVersion::GetNullVersion();
  std::wstring _boardAssemblyNumberW;
  std::string _boardAssemblyNumber;
  std::wstring _moduleTypeFilename;
  CVersion _SafeBootVersion = CVersion::GetNullVersion();
  std::wstring _SafeBootFilename;
  CVersion _CNCAppVersion = CVersion::GetNullVersion();
  std::wstring _CNCAppFilename;
  std::map<UByte, CAssemblyFPGA> _assemblyFPGAs;
};

// The release catalogue of one module type.
class CAssemblies {
public:
  // Orders assemblies by release alone; the id rides along.
  struct SortData {
    uint16_t sortValue = 0;
    UByte assemblyID = 0;

    bool operator<(const SortData& other) const { return sortValue < other.sortValue; }
  };

  CAssemblies() = default;

  // Replaces the whole catalogue by what the reader lists, whether or not its
  // load succeeded; the reader must have been loaded already.
  void LoadDefinitions(const CAssembliesXMLIF& reader);

  // Every pointer points into the catalogue and is valid until the next load.
  const CAssembly* GetAssembly(UByte assemblyID) const;
  // The highest release; the lowest id among equals.
  const CAssembly* GetAssembly() const;
  // A release that is not set asks for the highest release.
  const CAssembly* GetAssembly(const CVersion& release) const;
  // The desired assembly for a board: an exact board match first, then one
  // that fits any board.
  const CAssembly* GetAssembly(const CVersion& release, const std::string& boardNumber) const;

  // Puts the ids, highest release first, in front of what `ids` holds.
  void GetNumericallySortedList(std::string unused, std::list<UByte>& ids) const;

  // The module's release when the converter holds exactly what the catalogue
  // lists for it (or the catalogue does not list it); else the null version.
  CVersion ValidateReleaseVersion(const CModuleType& module) const;

private:
  std::map<UByte, CAssembly> _assemblies;
};
