// Text drawn in a frame, for notices that must stand out on a console.
#pragma once

#include <string>
#include <string_view>

namespace platform::term {

struct BoxStyle {
  // "Single" (the default, also for an empty or unknown name) or "Round".
  std::string type;
  int pad_y = 0;  // blank lines above and below the content
  int pad_x = 0;  // blank columns left and right of the content
  // A colour name for the frame ("Red", "Green", ...); empty for none, as
  // callers that must write 7-bit text choose.
  std::string color;
};

// The content (lines split at "\n") in a frame with the title centred in
// its top edge; every line of the result ends with "\n".
std::string Box(const BoxStyle& style, std::string_view title, std::string_view content);

}  // namespace platform::term
