/*
 * Turns a message's file and errno into its detail text.
 */
#include "os/outcome.h"

#include "os/os.h"

namespace rikkan {

std::string Message::detail() const {
  // A nonzero reason reaches error_report even when file is empty.
  return reason == 0 ? file : os::error_report(file, reason);
}

}  // namespace rikkan
