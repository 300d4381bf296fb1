/*
 * Follows the chain from a resource directory to filled models. The registry finds the known
 * types, a type's path leads to its assembly.xml, the newest assembly names a module type
 * definition, and a second reader loads that definition into CModuleType. The expected values
 * repeat what the fixture XML files contain, so the two have to be changed together.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MacAssemblyXML.h"
#include "MacModuleTypeXML.h"
#include "MacModuleTypes.h"
#include "MacUtils.h"
#include "assembly.h"
#include "module_type.h"
#include "temp_tree.h"

// The engine's models filled from the fixture resources through the platform
// readers, as the program fills them at a connection.
namespace {

const std::filesystem::path kResources = SETWELL_TEST_RESOURCES;

class FixtureResources : public testing::Test {
protected:
  // Scans the directory before each test body, as the tests and LoadCatalogue look types up
  // without doing so themselves.
  void SetUp() override { registry.FindTypes(); }

  // Loads the catalogue of a listed type as the engine does.
  void LoadCatalogue(ModuleTypeID type, CAssemblies& catalogue) const {
    ASSERT_TRUE(registry.IsModuleTypeIDInList(type));
    // This reader is gone when the function returns, so the catalogue has to hold everything it
    // needs by then.
    MacAssembliesXML reader;
    // The file name is appended directly, which relies on GetPath returning a path that ends in a
    // slash.
    ASSERT_TRUE(reader.load(L"", registry.GetPath(type) + L"assembly.xml"));
    catalogue.LoadDefinitions(reader);
  }

  MacModuleTypes registry{WidePath(kResources / "types") + L"/"};
  // Rooted at the resources and not at the types directory, because the catalogues name
  // definitions by paths such as modules/qivo-3g-test.xml.
  MacModuleTypeXML definitions{QString::fromStdString(kResources.string())};
};

// The slash at the end of both expected paths is part of the check, since LoadCatalogue builds on
// it.
TEST_F(FixtureResources, RegistryListsBothModels) {
  EXPECT_EQ(registry.GetPath(kModuleTypeQIVO3G), WidePath(kResources / "types/qivo-3g/"));
  EXPECT_EQ(registry.GetPath(kModuleTypeKEMB), WidePath(kResources / "types/kemb/"));
  EXPECT_FALSE(registry.IsModuleTypeIDInList(kModuleTypeUnknown));
}

TEST_F(FixtureResources, QivoCatalogueAndDefinition) {
  CAssemblies catalogue;
  LoadCatalogue(kModuleTypeQIVO3G, catalogue);
  // Without an id the call is expected to choose the newest assembly, here id 2 with release 1.1;
  // the older one stays reachable by its id, as the check on assembly 1 shows.
  const CAssembly* newest = catalogue.GetAssembly();
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->GetID(), 2);
  EXPECT_EQ(newest->GetReleaseVersion(), CVersion(1, 1));
  EXPECT_EQ(newest->GetBoardAssemblyNumber(), "");
  EXPECT_EQ(newest->GetCNCAppVersion(), CVersion(1, 5));
  EXPECT_EQ(newest->GetCNCAppFilename(), L"fw/qivo-3g-cncapp-1.5-test.bin");
  EXPECT_EQ(newest->GetFPGAVersion(0), CVersion(2, 1));
  EXPECT_EQ(newest->GetLUTVersion(0, 0), CVersion(1, 1));
  EXPECT_EQ(newest->GetLUTFilename(0, 0), L"fw/qivo-3g-lut-1.1-test.bin");
  ASSERT_NE(catalogue.GetAssembly(1), nullptr);
  EXPECT_EQ(catalogue.GetAssembly(1)->GetCNCAppVersion(), CVersion(1, 4));

  CModuleType model;
  // Uses the file name that the catalogue supplied, so this also proves that the two resources fit
  // together.
  model.LoadModuleTypeDefinition(definitions, newest->GetModuleTypeFilename());
  EXPECT_EQ(model.GetModuleTypeID(), kModuleTypeQIVO3G);
  const CFPGAInfo* fpga = model.GetPrimaryFPGAInfo();
  ASSERT_NE(fpga, nullptr);
  EXPECT_EQ(fpga->GetFpgaName(), L"Video");
  EXPECT_EQ(fpga->GetInterfaceID(), kInterfaceSPIControl);
  EXPECT_EQ(fpga->GetDeviceID(), 1);
  EXPECT_EQ(fpga->GetLUTRegAddress(), 0x40U);
  EXPECT_EQ(fpga->GetFPGAFirmware().GetInterface(), kInterfaceSPIConfig);
  EXPECT_EQ(fpga->GetFPGAFirmware().GetDeviceID(), 2);
  EXPECT_EQ(fpga->GetFPGAFirmware().GetVersionStartAddress(), 4);
  const CParameterBlock* block = fpga->GetConfigBlock(0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetStartAddress(), 32);
  EXPECT_EQ(block->GetByteCount(), 4);
  const CLookupTableData* table = fpga->GetLUT(0);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetDeviceID(), 3);
  EXPECT_EQ(table->GetStartAddress(), 0x1000U);
  EXPECT_EQ(table->GetByteCount(), 0x400U);
}

// Covers shapes that the other model's test does not check: a list of two FPGAs, an assembly
// without a lookup table and firmware that is loaded over JTAG.
TEST_F(FixtureResources, KembCatalogueAndDefinition) {
  CAssemblies catalogue;
  LoadCatalogue(kModuleTypeKEMB, catalogue);
  const CAssembly* newest = catalogue.GetAssembly();
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->GetID(), 5);
  EXPECT_EQ(newest->GetReleaseVersion(), CVersion(3, 2));
  EXPECT_FALSE(newest->IsValidLUT(0, 0));

  CModuleType model;
  model.LoadModuleTypeDefinition(definitions, newest->GetModuleTypeFilename());
  EXPECT_EQ(model.GetModuleTypeID(), kModuleTypeKEMB);
  std::vector<UByte> ids;
  model.GetFPGAIDList(ids);
  EXPECT_EQ(ids, (std::vector<UByte>{0, 1}));
  EXPECT_EQ(model.GetFPGAName(1), L"Audio");
  EXPECT_EQ(model.GetFPGAFirmwareInterface(0), kInterfaceJTAG);
  EXPECT_EQ(model.GetFPGAFirmwareStartAddress(0), 256U);
  ASSERT_NE(model.GetFPGAInfo(1), nullptr);
  // The second FPGA is expected to report 0 as its lookup table register address.
  EXPECT_EQ(model.GetFPGAInfo(1)->GetLUTRegAddress(), 0U);
}

TEST_F(FixtureResources, EveryNamedImageIsInTheResources) {
  for (const ModuleTypeID type : {kModuleTypeQIVO3G, kModuleTypeKEMB}) {
    CAssemblies catalogue;
    // A failed ASSERT inside the helper returns only from the helper, so this loop goes on with
    // whatever the catalogue holds.
    LoadCatalogue(type, catalogue);
    std::list<UByte> ids;
    catalogue.GetNumericallySortedList("", ids);
    // Without this an empty catalogue would pass, as the loops below would have nothing to check.
    ASSERT_FALSE(ids.empty());
    for (const UByte id : ids) {
      std::vector<std::wstring> files;
      catalogue.GetAssembly(id)->GetListOfCandidateFiles(files);
      for (const std::wstring& file : files) {
        // Image names are relative to the resource root. The check is false for a missing file as
        // well as for a directory, and the message adds the name, which the loop would otherwise
        // hide.
        EXPECT_TRUE(std::filesystem::is_regular_file(kResources / file))
            << GetNSString(file).toStdString();
      }
    }
  }
}

TEST_F(FixtureResources, FailedDefinitionLeavesNoFpga) {
  CModuleType model;
  model.LoadModuleTypeDefinition(definitions, L"modules/qivo-3g-test.xml");
  // Proves that the FPGA was there first; otherwise its absence after the failed load would say
  // nothing.
  ASSERT_TRUE(model.IsValidFPGA(0));
  model.LoadModuleTypeDefinition(definitions, L"modules/absent-test.xml");
  EXPECT_FALSE(model.IsValidFPGA(0));
  // The failed load must not leave its error standing in the reader, which the test's loads share.
  EXPECT_FALSE(definitions.isError());
}

} // namespace
