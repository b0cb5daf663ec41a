// Installs the request path's "an interpretation came from the grammar-parse conversion"
// flag as the open-app action's reader, at load. Built into the media factory's object
// library, so every binary that registers the media vertical reads the real flag.
#include "actions/builder/quality/actions/offline/android/jni/offline_interpretation.h"
#include "actions/verticals/media/open_app_action.h"

namespace quality {
namespace actions {
namespace {

[[maybe_unused]] const bool kGrammarParseFlagInstalled = [] {
  InstallGrammarParseConversionFlag(&offline::OfflineInterpretationUsed);
  return true;
}();

}  // namespace
}  // namespace actions
}  // namespace quality
