#pragma once

#include <list>
#include <memory>
#include <string>

#include "MacUtils.h"
#include "assembly_xml_if.h"
#include "module_type_xml_if.h"

// One-line accounts of what the readers hand out, so that a table row can
// state a whole catalogue or definition at once. Every element reader that is
// listed is deleted here, as the engine does.

inline std::string Text(const std::wstring& wide) {
  // toStdString encodes as UTF-8, so an e with an acute accent is expected as the two bytes c3 a9.
  return GetNSString(wide).toStdString();
}

// A label and its number, "B5". The number is appended to the label: GCC 12
// at -O3 warns falsely that a literal put before a new string may overlap it.
inline std::string Labelled(const char* label, long long number) {
  return std::string(label).append(std::to_string(number));
}

// The parts are plain decimal numbers without padding, so 1.4 and 1.40 stay different versions.
inline std::string Text(const CVersion& version) {
  return std::to_string(version.GetMajorVersion()) + "." +
         std::to_string(version.GetMinorVersion());
}

// Callers pass a lambda because the name Describe stands for a set of overloads, which cannot be
// deduced as an argument. Inside this template the name means the callback's type and hides those
// functions.
template <typename Reader, typename Describe>
std::string DescribeList(std::list<Reader*>& readers, const char* separator, Describe describe) {
  std::string text;
  for (Reader* reader : readers) {
    // Takes ownership before the callback runs, so the element is released even if describing it
    // throws.
    const std::unique_ptr<Reader> owned(reader);
    // The separator is left out while the text is still empty, that is before the first element.
    // The callback has to return a std::string, since two plain character pointers could not be
    // added.
    text += (text.empty() ? "" : separator) + describe(*owned);
  }
  // The pointers dangle by now; clearing the caller's list keeps them from being used or deleted
  // again.
  readers.clear();
  return text;
}

inline std::string Describe(const CAssemblyLookupTableXMLIF& table) {
  return Labelled("L", table.GetID()) + " " + Text(table.GetVersion()) + "/" +
         Text(table.GetFilename());
}

inline std::string Describe(const CAssemblyFPGAXMLIF& fpga) {
  std::list<CAssemblyLookupTableXMLIF*> tables;
  fpga.GetListOfLookupTables(tables);
  return Labelled("F", fpga.GetID()) + " " + Text(fpga.GetVersion()) + "/" +
         Text(fpga.GetFilename()) + " lut=[" +
         DescribeList(tables, ", ", [](const auto& table) { return Describe(table); }) + "]";
}

inline std::string Describe(const CAssemblyXMLIF& assembly) {
  std::list<CAssemblyFPGAXMLIF*> fpgas;
  assembly.GetListOfFPGAs(fpgas);
  return Labelled("A", assembly.GetID()) + " rel=" + Text(assembly.GetReleaseVersion()) +
         " mt=" + Text(assembly.GetModuleTypeFilename()) +
         " sb=" + Text(assembly.GetSafeBootVersion()) + "/" + Text(assembly.GetSafeBootFilename()) +
         " app=" + Text(assembly.GetCNCAppVersion()) + "/" + Text(assembly.GetCNCAppFilename()) +
         " fpga=[" + DescribeList(fpgas, ", ", [](const auto& fpga) { return Describe(fpga); }) +
         "]";
}

// Assemblies are split by "; " and the elements inside them by ", ", which keeps the levels apart.
// A catalogue without assemblies gives an empty text.
inline std::string DescribeAssemblies(const CAssembliesXMLIF& reader) {
  std::list<CAssemblyXMLIF*> assemblies;
  reader.GetListOfAssemblies(assemblies);
  return DescribeList(assemblies, "; ", [](const auto& assembly) { return Describe(assembly); });
}

inline std::string Describe(const CModuleTypeBlockXMLIF& block) {
  return Labelled("B", block.GetID()) + " '" + Text(block.GetName()) + "' " +
         std::to_string(block.GetStartAddr()) + "+" + std::to_string(block.GetByteCount());
}

inline std::string Describe(const CModuleTypeLookupTableXMLIF& table) {
  return Labelled("L", table.GetID()) + " '" + Text(table.GetName()) +
         "' dev=" + std::to_string(table.GetDeviceID()) + " " +
         std::to_string(table.GetStartAddr()) + "+" + std::to_string(table.GetByteCount());
}

inline std::string Describe(const CModuleTypeFPGAXMLIF& fpga) {
  std::list<CModuleTypeBlockXMLIF*> blocks;
  fpga.GetListOfBlocks(blocks);
  std::list<CModuleTypeLookupTableXMLIF*> tables;
  fpga.GetListOfLookupTables(tables);
  return Labelled("F", fpga.GetID()) + " '" + Text(fpga.GetName()) +
         "' if=" + std::to_string(fpga.GetFPGAInterfaceID()) +
         " dev=" + std::to_string(fpga.GetFPGADeviceID()) +
         " fw=" + std::to_string(fpga.GetFirmwareInterfaceID()) + "/" +
         std::to_string(fpga.GetFirmwareDeviceID()) + "@" +
         std::to_string(fpga.GetFirmwareStart()) +
         " rev=" + std::to_string(fpga.GetFirmwareVersionStart()) +
         " lutreg=" + std::to_string(fpga.GetLUTRegAddress()) + " blocks=[" +
         DescribeList(blocks, ", ", [](const auto& block) { return Describe(block); }) +
         "] luts=[" +
         DescribeList(tables, ", ", [](const auto& table) { return Describe(table); }) + "]";
}

inline std::string DescribeModuleType(const CModuleTypeXMLIF& reader) {
  std::list<CModuleTypeFPGAXMLIF*> fpgas;
  reader.GetListOfFPGAs(fpgas);
  return Labelled("type=", reader.GetModuleTypeID()) +
         " primary=" + std::to_string(reader.GetPrimaryFPGA()) +
         " addr=" + std::to_string(reader.GetModuleTypeIDAddress()) + " | " +
         DescribeList(fpgas, "; ", [](const auto& fpga) { return Describe(fpga); });
}
