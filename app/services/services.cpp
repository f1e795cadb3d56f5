/*
 * Builds the broadcast on the virtual emit, so implementations needn't supply one.
 */
#include "app/services/services.h"

#include "app/config.h"

namespace dustpail::app {

Result<void> Windows::emit_all(std::string_view event, const json::Json& payload) {
  // Names every configured label, open or not; emit reaches only existing windows.
  return emit(event, payload, std::vector<std::string>(kWindowLabels.begin(), kWindowLabels.end()));
}

}  // namespace dustpail::app
