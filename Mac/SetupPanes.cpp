/*
 * Binds each choice control of the two setup panes to an entry point of the controller, to one
 * field of a configuration block and to a document key, all in constant tables. FieldOf turns a
 * setter and getter of a block class into plain function pointers, so code that walks the rows
 * handles either model through CConfigBlockIF. The casts down to a model's class are unchecked: a
 * pane's holdsBlock has to accept a block before a row's field, bytesOf or restore gets it. The
 * tables hold no changing state, and the functions at the end hand out views of them that stay
 * valid for the whole run.
 */
#include "SetupPanes.h"

#include "MyController.h"
#include "config_mod_kemb.h"
#include "config_mod_qivo-3g.h"

namespace {

using Qivo = CConfigModQIVO_3G;
using Kemb = CConfigModKemb;

// The field behind a setter and a getter of one block class; a choice's tag
// goes into the field unchanged.
template <auto Set, auto Get> struct FieldOf;
// Takes the two member pointers apart to recover the block class and the value type. Setter and
// getter must belong to one class and agree on the type; a pair that does not match finds no
// definition and fails to compile, so a row cannot join the setter of one setting to the getter of
// another type.
template <typename Block, typename Value, void (Block::*Set)(Value), Value (Block::*Get)() const>
struct FieldOf<Set, Get> {
  // The block must really be a Block, since static_cast does not check it. The tag is converted to
  // whatever type the setter takes, so the rows need no conversion of their own.
  static void set(CConfigBlockIF& block, int value) {
    (static_cast<Block&>(block).*Set)(static_cast<Value>(value));
  }
  static int get(const CConfigBlockIF& block) {
    return static_cast<int>((static_cast<const Block&>(block).*Get)());
  }
  // A stored tag shows as itself: after 3 is set, 3 is what `get` gives. A field whose setter
  // folds several tags into one needs its own rule, as kCenterCut has.
  static int shownAs(int value) { return value; }
  // One constant per setter and getter pair; being constexpr, it can be copied into the constant
  // rows below.
  static constexpr BlockField field{&set, &get, &shownAs};
};

// The centre cut is on for any tag but 0, and shows as the tag 1 or 0.
constexpr BlockField kCenterCut{
    [](CConfigBlockIF& block, int value) { static_cast<Qivo&>(block).Set2KCenterCut(value != 0); },
    [](const CConfigBlockIF& block) {
      // Turns the flag back into a tag and has to agree with shownAs below: setting 5 stores true,
      // this gives 1, and shownAs(5) gives 1 too.
      return static_cast<const Qivo&>(block).Is2KCenterCutOn() ? 1 : 0;
    },
    [](int value) { return value != 0 ? 1 : 0; }};

using C = MyController;

// Analog audio stands before HDMI audio, whatever their parameter order.
constexpr SettingRow kQivoRows[] = {
    {"m_QivoVideoInFormatMatrix", &C::qivoSelectVideoInFormat, "qivoSelectVideoInFormat",
     FieldOf<&Qivo::SetInputVideoFormat, &Qivo::GetInputVideoFormat>::field, "Qivo-VideoInFormat",
     0},
    {"m_QivoVideoInBitDepthMatrix", &C::qivoSelectVideoInBitDepth, "qivoSelectVideoInBitDepth",
     FieldOf<&Qivo::SetInputBitDepth, &Qivo::GetInputBitDepth>::field, "Qivo-VideoInBitDepth", 0},
    {"m_QivoVideoInColorMatrix", &C::qivoSelectVideoInColor, "qivoSelectVideoInColor",
     FieldOf<&Qivo::SetInputColor, &Qivo::GetInputColor>::field, "Qivo-VideoInColor", 0},
    {"m_QivoVideoInColorRangeMatrix", &C::qivoSelectVideoInColorRange,
     "qivoSelectVideoInColorRange",
     FieldOf<&Qivo::SetInputColorRange, &Qivo::GetInputColorRange>::field, "Qivo-VideoInColorRange",
     0},
    {"m_QivoVideoIn3GModeMatrix", &C::qivoSelectVideoInColor3GMode, "qivoSelectVideoInColor3GMode",
     FieldOf<&Qivo::SetInputMode, &Qivo::GetInputMode>::field, "Qivo-VideoIn3GMode", 0},
    {"m_QivoOutputFormatMatrix", &C::qivoSelectOutputFormat, "qivoSelectOutputFormat",
     FieldOf<&Qivo::SetOutputVideoFormat, &Qivo::GetOutputVideoFormat>::field, "Qivo-OutputFormat",
     0},
    {"m_QivoOutputBitDepthMatrix", &C::qivoSelectOutputBitDepth, "qivoSelectOutputBitDepth",
     FieldOf<&Qivo::SetOutputBitDepth, &Qivo::GetOutputBitDepth>::field, "Qivo-OutputBitDepth", 0},
    {"m_QivoOutputColorRangeMatrix", &C::qivoSelectOutputColorRange, "qivoSelectOutputColorRange",
     FieldOf<&Qivo::SetOutputColorRange, &Qivo::GetOutputColorRange>::field,
     "Qivo-OutputColorRange", 0},
    {"m_QivoOutputHDMIDVIMatrix", &C::qivoSelectOutputHDMIDVI, "qivoSelectOutputHDMIDVI",
     FieldOf<&Qivo::SetOutputVideoMode, &Qivo::GetOutputVideoMode>::field, "Qivo-OutputHDMIDVI", 0},
    {"m_QivoOutputAnalogAudioMatrix", &C::qivoSelectOutputAnalogAudio,
     "qivoSelectOutputAnalogAudio", FieldOf<&Qivo::SetAnalogAudio, &Qivo::GetAnalogAudio>::field,
     "Qivo-OutputAnalogAudio", 0},
    {"m_QivoOutputHDMIAudioMatrix", &C::qivoSelectOutputHDMIAudio, "qivoSelectOutputHDMIAudio",
     FieldOf<&Qivo::SetHDMIAudio, &Qivo::GetHDMIAudio>::field, "Qivo-OutputHDMIAudio", 0},
    {"m_QivoOutput2xHDMatrix", &C::qivoSelectOutput2xHD, "qivoSelectOutput2xHD",
     FieldOf<&Qivo::Set2xHDChannel, &Qivo::Get2xHDChannel>::field, "Qivo-Output2xHD", 0},
    {"m_QivoOutputCenterCutMatrix", &C::qivoSelectOutputCenterCut, "qivoSelectOutputCenterCut",
     kCenterCut, "Qivo-OutputCenterCut", 1},
};

// Each field here goes through FieldOf, so tags are stored just as the controls carry them, and 0
// is the factory tag throughout. Popups and matrices share one kind of row.
constexpr SettingRow kKEMBRows[] = {
    {"m_KEMBVideoOutFormatMatrix", &C::kembSelectVideoOutFormat, "kembSelectVideoOutFormat",
     FieldOf<&Kemb::SetOutputVideoFormat, &Kemb::GetOutputVideoFormat>::field,
     "KEMB-VideoOutFormat", 0},
    {"m_KEMBVideoOutDeepColorMatrix", &C::kembSelectVideoOutDeepColor,
     "kembSelectVideoOutDeepColor",
     FieldOf<&Kemb::SetOutputDeepColor, &Kemb::GetOutputDeepColor>::field, "KEMB-VideoOutDeepColor",
     0},
    {"m_KEMBVideoOutColorRangeMatrix", &C::kembSelectVideoOutColorRange,
     "kembSelectVideoOutColorRange",
     FieldOf<&Kemb::SetOutputColorRange, &Kemb::GetOutputColorRange>::field,
     "KEMB-VideoOutColorRange", 0},
    {"m_KEMBVideoOutStandardPopup", &C::kembSelectVideoOutStandard, "kembSelectVideoOutStandard",
     FieldOf<&Kemb::SetOutputFormat, &Kemb::GetOutputFormat>::field, "KEMB-VideoOutStandard", 0},
    {"m_KEMBVideoOutHDMIDVIMatrix", &C::kembSelectVideoOutHDMIDVI, "kembSelectVideoOutHDMIDVI",
     FieldOf<&Kemb::SetOutputVideoMode, &Kemb::GetOutputVideoMode>::field, "KEMB-VideoOutHDMIDVI",
     0},
    {"m_KEMBVideoOutFrameRatePopup", &C::kembSelectVideoOutFrameRate, "kembSelectVideoOutFrameRate",
     FieldOf<&Kemb::SetOutputFrameRate, &Kemb::GetOutputFrameRate>::field, "KEMB-VideoOutFrameRate",
     0},
    {"m_KEMBVideoOutScalingMatrix", &C::kembSelectVideoOutScaling, "kembSelectVideoOutScaling",
     FieldOf<&Kemb::SetOutputScaling, &Kemb::GetOutputScaling>::field, "KEMB-VideoOutScaling", 0},
    {"m_KEMBVideoOutSDFormatMatrix", &C::kembSelectVideoOutSDFormat, "kembSelectVideoOutSDFormat",
     FieldOf<&Kemb::SetOutputSDFormat, &Kemb::GetOutputSDFormat>::field, "KEMB-VideoOutSDFormat",
     0},
    {"m_KEMBAudioOutHDMIMatrix", &C::kembSelectAudioOutHDMI, "kembSelectAudioOutHDMI",
     FieldOf<&Kemb::SetHDMIAudio, &Kemb::GetHDMIAudio>::field, "KEMB-AudioOutHDMI", 0},
    {"m_KEMBAudioOutAnalogMatrix", &C::kembSelectAudioOutAnalog, "kembSelectAudioOutAnalog",
     FieldOf<&Kemb::SetAnalogAudio, &Kemb::GetAnalogAudio>::field, "KEMB-AudioOutAnalog", 0},
};

// The one checked cast of the file, on which the unchecked ones rely. A null pointer gives false,
// as does a block of the other model, so it can be asked before a block exists.
template <typename Block> bool Holds(const CConfigBlockIF* block) {
  return dynamic_cast<const Block*>(block) != nullptr;
}

// Together with Restore this takes a copy of a block's fields and puts it back. CConfigBytes is
// one type for both models, so the compiler does not notice when bytes of one model are handed to
// the other's pane.
template <typename Block> CConfigBytes BytesOf(const CConfigBlockIF& block) {
  return static_cast<const Block&>(block).GetConfigBytes();
}

template <typename Block> void Restore(CConfigBlockIF& block, const CConfigBytes& bytes) {
  static_cast<Block&>(block).SetConfigBytes(bytes);
}

// Holds, the rows, BytesOf and Restore must all name the same block class. Their signatures no
// longer show the class, so a mixed set would compile and then cast a block to the wrong type. The
// span takes its length from the array, so a new row needs no count changed.
constexpr SetupPane kQivoPane{kModuleTypeQIVO3G, &Holds<Qivo>, kQivoRows, &BytesOf<Qivo>,
                              &Restore<Qivo>};
constexpr SetupPane kKEMBPane{kModuleTypeKEMB, &Holds<Kemb>, kKEMBRows, &BytesOf<Kemb>,
                              &Restore<Kemb>};
// Holds pointers, not copies: the pane met in this list is the same object that QivoSetupPane or
// KEMBSetupPane returns, so panes can be compared by address.
constexpr const SetupPane* kPanes[] = {&kQivoPane, &kKEMBPane};

} // namespace

const SetupPane& QivoSetupPane() {
  return kQivoPane;
}

const SetupPane& KEMBSetupPane() {
  return kKEMBPane;
}

// The length comes from the array, so a pane added to kPanes is visited without a change here.
std::span<const SetupPane* const> SetupPanes() {
  return kPanes;
}
