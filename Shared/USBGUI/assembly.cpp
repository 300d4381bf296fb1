/*
 * Keeps a catalogue in three nested levels, assembly, FPGA and lookup table, each a map by id that
 * is filled from XML readers. Loading runs top down: each level clears its map, lists its child
 * readers and hands them to LoadEntries, which calls LoadDefinitions of the level below. Queries
 * go down the same path and give a null pointer, null version or empty text for an id that is not
 * listed. On top of this, CAssemblies picks an assembly by release and board and checks a
 * converter's reported versions. The assembly pointers it returns point into its own map, so they
 * end with the next load or with the catalogue.
 */
#include "assembly.h"

#include <algorithm>

#include "assembly_xml_if.h"
#include "id_map.h"
#include "reader_list.h"

namespace {

constexpr uint32_t kFirstNonASCII = 0x80;

// Loads one level of the catalogue from the element readers that a reader
// listed; they are deleted with the list, in list order. Resetting the entry
// first makes the last element of an id win whole. A null entry is neither
// loaded nor deleted.
template <typename Entry, typename Reader>
void LoadEntries(CReaderList<Reader>& readers, std::map<UByte, Entry>& entries) {
  for (const Reader* reader : readers.Items()) {
    if (reader == nullptr) {
      continue;
    }
    // With elements of id 1, 2 and 1 the map ends with two entries, and entry 1 holds nothing of
    // the first element.
    entries[reader->GetID()] = Entry();
    entries[reader->GetID()].LoadDefinitions(*reader);
  }
}

// A catalogue version that is not set matches nothing, not even a converter
// that reports no version either.
bool MatchesCatalogue(const CVersion& listed, const CVersion& actual) {
  return listed.IsSet() && listed == actual;
}

// Plain equality, without the IsSet test of MatchesCatalogue, so an unset listed version is not
// refused for being unset.
bool HoldsListedPrograms(const CAssembly& assembly, const CModuleType& module) {
  return assembly.GetSafeBootVersion() == module.GetSafeBootVersion() &&
         assembly.GetCNCAppVersion() == module.GetCNCAppVersion();
}

// An assembly without a board number fits any board.
bool FitsBoard(const CAssembly& assembly, const CModuleType& module) {
  // The comparison is between narrow texts, in which loading has turned each non-ASCII character
  // into a dot.
  const std::string listed = assembly.GetBoardAssemblyNumber();
  return listed.empty() || listed == module.GetBoardAssembly();
}

// Tables that only the catalogue lists play no part: the converter's
// definition decides what must match.
bool HoldsListedFPGA(const CAssembly& assembly, UByte fpgaID, const CFPGAInfo& fpga) {
  // An FPGA that the assembly does not list yields the null version here, which fails the match.
  if (!MatchesCatalogue(assembly.GetFPGAVersion(fpgaID), fpga.GetVersion())) {
    return false;
  }
  std::vector<UByte> lutIDs;
  fpga.GetLUTIDList(lutIDs);
  // An FPGA without tables passes on its own version alone, as all_of is true for an empty list.
  // The search stops at the first table that differs.
  return std::all_of(lutIDs.begin(), lutIDs.end(), [&](UByte lutID) {
    const CLookupTableData* table = fpga.GetLUT(lutID);
    return table != nullptr &&
           MatchesCatalogue(assembly.GetLUTVersion(fpgaID, lutID), table->GetVersion());
  });
}

bool HoldsListedFPGAs(const CAssembly& assembly, const CModuleType& module) {
  std::vector<UByte> fpgaIDs;
  module.GetFPGAIDList(fpgaIDs);
  return std::all_of(fpgaIDs.begin(), fpgaIDs.end(), [&](UByte fpgaID) {
    const CFPGAInfo* fpga = module.GetFPGAInfo(fpgaID);
    return fpga != nullptr && HoldsListedFPGA(assembly, fpgaID, *fpga);
  });
}

using Candidates = std::vector<const CAssembly*>;

// The map is walked by rising id, so the front candidate is the one with the lowest id. The
// pointers refer to the map's own entries and must not outlive them.
Candidates AssembliesOfRelease(const std::map<UByte, CAssembly>& assemblies,
                               const CVersion& release) {
  Candidates candidates;
  for (const auto& entry : assemblies) {
    if (entry.second.GetReleaseVersion() == release) {
      candidates.push_back(&entry.second);
    }
  }
  return candidates;
}

// Exact comparison, and the lowest id wins. An empty board number finds the assembly that fits any
// board.
const CAssembly* FirstForBoard(const Candidates& candidates, const std::string& boardNumber) {
  auto it = std::find_if(candidates.begin(), candidates.end(), [&](const CAssembly* assembly) {
    return assembly->GetBoardAssemblyNumber() == boardNumber;
  });
  return it == candidates.end() ? nullptr : *it;
}

// An assembly that names the board wins over a general one, whatever their ids. With id 1 naming
// no board and id 2 naming "B7", asking for "B7" gives id 2 and asking for "C1" gives id 1;
// without id 1, "C1" gives null.
const CAssembly* ChooseForBoard(const Candidates& candidates, const std::string& boardNumber) {
  if (const CAssembly* exact = FirstForBoard(candidates, boardNumber)) {
    return exact;
  }
  return FirstForBoard(candidates, std::string());
}

// With no board to go by, a lone candidate serves whatever board it names;
// among several only one that fits any board will do.
const CAssembly* ChooseForAnyBoard(const Candidates& candidates) {
  if (candidates.size() == 1) {
    return candidates.front();
  }
  return FirstForBoard(candidates, std::string());
}

} // namespace

void CAssemblyLookupTable::LoadDefinitions(const CAssemblyLookupTableXMLIF& reader) {
  _lutVersion = reader.GetVersion();
  _lutFilename = reader.GetFilename();
}

void CAssemblyFPGA::LoadDefinitions(const CAssemblyFPGAXMLIF& reader) {
  _fpgaVersion = reader.GetVersion();
  _fpgaFilename = reader.GetFilename();
  // LoadEntries only adds or replaces, so tables of an earlier definition would survive a reload
  // without this.
  _lookupTables.clear();
  CReaderList<CAssemblyLookupTableXMLIF> tables;
  reader.GetListOfLookupTables(tables.Items());
  LoadEntries(tables, _lookupTables);
}

bool CAssemblyFPGA::IsValidLUT(UByte lutID) const {
  return FindIn(_lookupTables, lutID) != nullptr;
}

// The null version also comes back for a table listed without a version; IsValidLUT tells the two
// cases apart.
CVersion CAssemblyFPGA::GetLUTVersion(UByte lutID) const {
  const CAssemblyLookupTable* table = FindIn(_lookupTables, lutID);
  return table == nullptr ? CVersion::GetNullVersion() : table->GetVersion();
}

std::wstring CAssemblyFPGA::GetLUTFilename(UByte lutID) const {
  const CAssemblyLookupTable* table = FindIn(_lookupTables, lutID);
  return table == nullptr ? std::wstring() : table->GetFilename();
}

// Appends without clearing: CAssembly::GetListOfCandidateFiles passes one vector through several
// FPGAs. Empty names are appended too.
void CAssemblyFPGA::GetListOfCandidateFiles(std::vector<std::wstring>& files) const {
  for (const auto& entry : _lookupTables) {
    files.push_back(entry.second.GetFilename());
  }
}

void CAssemblyFPGA::GetListOfLUTFilenames(std::map<int, std::wstring>& filenames) const {
  for (const auto& entry : _lookupTables) {
    filenames[entry.first] = entry.second.GetFilename();
  }
}

void CAssembly::LoadDefinitions(const CAssemblyXMLIF& reader) {
  _assemblyID = reader.GetID();
  _releaseVersion = reader.GetReleaseVersion();
  _boardAssemblyNumberW = reader.GetBoardAssemblyNumber();
  // The narrow copy is for comparing with the converter's number, the wide one above for display.
  _boardAssemblyNumber = ConvertWideToNarrow(reader.GetBoardAssemblyNumber());
  _moduleTypeFilename = reader.GetModuleTypeFilename();
  _SafeBootVersion = reader.GetSafeBootVersion();
  _SafeBootFilename = reader.GetSafeBootFilename();
  _CNCAppVersion = reader.GetCNCAppVersion();
  _CNCAppFilename = reader.GetCNCAppFilename();
  _assemblyFPGAs.clear();
  CReaderList<CAssemblyFPGAXMLIF> fpgas;
  reader.GetListOfFPGAs(fpgas.Items());
  LoadEntries(fpgas, _assemblyFPGAs);
}

const CAssemblyFPGA* CAssembly::FindFPGA(UByte fpgaID) const {
  return FindIn(_assemblyFPGAs, fpgaID);
}

void CAssembly::GetFPGAIDList(std::vector<UByte>& ids) const {
  KeysOf(_assemblyFPGAs, ids);
}

bool CAssembly::IsValidFPGA(UByte fpgaID) const {
  return FindFPGA(fpgaID) != nullptr;
}

bool CAssembly::IsValidLUT(UByte fpgaID, UByte lutID) const {
  const CAssemblyFPGA* fpga = FindFPGA(fpgaID);
  return fpga != nullptr && fpga->IsValidLUT(lutID);
}

CVersion CAssembly::GetFPGAVersion(UByte fpgaID) const {
  const CAssemblyFPGA* fpga = FindFPGA(fpgaID);
  return fpga == nullptr ? CVersion::GetNullVersion() : fpga->GetVersion();
}

// A missing FPGA and a missing table give the same null version, so callers need no check of their
// own first.
CVersion CAssembly::GetLUTVersion(UByte fpgaID, UByte lutID) const {
  const CAssemblyFPGA* fpga = FindFPGA(fpgaID);
  return fpga == nullptr ? CVersion::GetNullVersion() : fpga->GetLUTVersion(lutID);
}

std::wstring CAssembly::GetFPGAFilename(UByte fpgaID) const {
  const CAssemblyFPGA* fpga = FindFPGA(fpgaID);
  return fpga == nullptr ? std::wstring() : fpga->GetFilename();
}

std::wstring CAssembly::GetLUTFilename(UByte fpgaID, UByte lutID) const {
  const CAssemblyFPGA* fpga = FindFPGA(fpgaID);
  return fpga == nullptr ? std::wstring() : fpga->GetLUTFilename(lutID);
}

// The narrow board number decides whether the board is shown; the wide one is
// what the catalogue wrote.
std::wstring CAssembly::GetLabel(bool withBoardNumber) const {
  std::wstring label = _releaseVersion.GetVersionStr();
  if (withBoardNumber && !_boardAssemblyNumber.empty()) {
    // For release text "2.1" and board number "B7" the label reads "2.1 (B7)".
    label += L" (" + _boardAssemblyNumberW + L")";
  }
  return label;
}

// The order is safe boot, application, then each FPGA's file followed by its tables' files. Two
// FPGAs with one table each add six names. Duplicates and empty names are kept, and the module
// type file is not among them.
void CAssembly::GetListOfCandidateFiles(std::vector<std::wstring>& files) const {
  files.push_back(_SafeBootFilename);
  files.push_back(_CNCAppFilename);
  for (const auto& entry : _assemblyFPGAs) {
    files.push_back(entry.second.GetFilename());
    entry.second.GetListOfCandidateFiles(files);
  }
}

void CAssembly::GetListsOfLUTFilenames(
    std::map<int, std::map<int, std::wstring>>& filenames) const {
  for (const auto& entry : _assemblyFPGAs) {
    // The index creates the inner map, so an FPGA without tables still appears, with an empty one.
    entry.second.GetListOfLUTFilenames(filenames[entry.first]);
  }
}

// Gives one char for each wchar_t, so the length is kept but the text cannot be turned back:
// L"A-é" becomes "A-.". Where wchar_t has 16 bits, a character outside the basic plane becomes two
// dots.
std::string CAssembly::ConvertWideToNarrow(std::wstring wide) const {
  std::string narrow;
  narrow.reserve(wide.size());
  for (wchar_t c : wide) {
    // Through the unsigned code point, so that a negative wchar_t is not
    // taken for ASCII.
    const auto code = static_cast<uint32_t>(c);
    narrow.push_back(code < kFirstNonASCII ? static_cast<char>(code) : '.');
  }
  return narrow;
}

void CAssemblies::LoadDefinitions(const CAssembliesXMLIF& reader) {
  _assemblies.clear();
  CReaderList<CAssemblyXMLIF> assemblies;
  reader.GetListOfAssemblies(assemblies.Items());
  LoadEntries(assemblies, _assemblies);
}

const CAssembly* CAssemblies::GetAssembly(UByte assemblyID) const {
  return FindIn(_assemblies, assemblyID);
}

// The strict comparison keeps the first of equal releases, hence the lowest id, whereas
// GetNumericallySortedList puts the highest id first. An empty catalogue gives null.
const CAssembly* CAssemblies::GetAssembly() const {
  const CAssembly* highest = nullptr;
  for (const auto& entry : _assemblies) {
    if (highest == nullptr || entry.second.GetReleaseVersion() > highest->GetReleaseVersion()) {
      highest = &entry.second;
    }
  }
  return highest;
}

// An unset release asks for the highest one; a set one that is not listed gives null.
const CAssembly* CAssemblies::GetAssembly(const CVersion& release) const {
  if (!release.IsSet()) {
    return GetAssembly();
  }
  const Candidates candidates = AssembliesOfRelease(_assemblies, release);
  return candidates.empty() ? nullptr : candidates.front();
}

const CAssembly* CAssemblies::GetAssembly(const CVersion& release,
                                          const std::string& boardNumber) const {
  CVersion wanted = release;
  if (!wanted.IsSet()) {
    std::list<UByte> sorted;
    // Only the release of the front entry is used, not the entry itself. With release 1.0 as id 1
    // and 2.0 as ids 2 and 3, the list is 3, 2, 1, so 2.0 is wanted and the board then decides
    // between ids 2 and 3.
    GetNumericallySortedList(std::string(), sorted);
    const CAssembly* highest = sorted.empty() ? nullptr : GetAssembly(sorted.front());
    if (highest == nullptr) {
      return nullptr;
    }
    wanted = highest->GetReleaseVersion();
  }
  // For an unlisted release this is empty, and both ways of choosing then return null.
  const Candidates candidates = AssembliesOfRelease(_assemblies, wanted);
  return boardNumber.empty() ? ChooseForAnyBoard(candidates)
                             : ChooseForBoard(candidates, boardNumber);
}

// A stable sort followed by insertion at the front puts assemblies of equal
// release highest id first.
void CAssemblies::GetNumericallySortedList([[maybe_unused]] std::string unused,
                                           std::list<UByte>& ids) const {
  std::vector<SortData> records;
  records.reserve(_assemblies.size());
  for (const auto& entry : _assemblies) {
    records.push_back({entry.second.GetReleaseVersion().GetSortValue(), entry.second.GetID()});
  }
  std::stable_sort(records.begin(), records.end());
  for (const SortData& record : records) {
    // Ids go in front of whatever the caller's list already holds; it is not cleared.
    ids.push_front(record.assemblyID);
  }
}

// Returns the reported release when it stands up to the catalogue, and the null version when it is
// unset or when programs, board, FPGAs or tables differ from the listed ones.
CVersion CAssemblies::ValidateReleaseVersion(const CModuleType& module) const {
  const CVersion release = module.GetReleaseVersion();
  if (!release.IsSet()) {
    return CVersion::GetNullVersion();
  }
  const CAssembly* assembly = GetAssembly(release);
  // A release that the catalogue does not list cannot be checked, so it is
  // taken as the converter reports it.
  if (assembly == nullptr) {
    return release;
  }
  const bool matches = HoldsListedPrograms(*assembly, module) && FitsBoard(*assembly, module) &&
                       HoldsListedFPGAs(*assembly, module);
  return matches ? release : CVersion::GetNullVersion();
}
