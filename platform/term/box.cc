/*
 * Builds a framed text block as one string. Box splits the content into lines, measures them with
 * DisplayWidth, settles one inner width that every row shares, and then appends the top edge,
 * padding, content rows and bottom edge. Widths are counted in columns, not bytes, since the edge
 * characters take several bytes each.
 */
#include "platform/term/box.h"

#include <algorithm>
#include <vector>

#include "platform/term/terminal.h"

namespace platform::term {
namespace {

struct Frame {
  const char* tl;
  const char* tr;
  const char* bl;
  const char* br;
  const char* h;
  const char* v;
};

constexpr Frame kSingle{"┌", "┐", "└", "┘", "─", "│"};
constexpr Frame kRound{"╭", "╮", "╰", "╯", "─", "│"};

const char* ColorCode(std::string_view name) {
  if (name == "Black") return "\x1b[30m";
  if (name == "Red") return "\x1b[31m";
  if (name == "Green") return "\x1b[32m";
  if (name == "Yellow") return "\x1b[33m";
  if (name == "Blue") return "\x1b[34m";
  if (name == "Magenta") return "\x1b[35m";
  if (name == "Cyan") return "\x1b[36m";
  if (name == "White") return "\x1b[37m";
  return nullptr;
}

std::string Repeat(const char* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

}  // namespace

std::string Box(const BoxStyle& style, std::string_view title, std::string_view content) {
  const Frame& f = style.type == "Round" ? kRound : kSingle;
  const char* color = ColorCode(style.color);
  // Each painted piece ends with a reset, so the colour stays on the frame and does not run into
  // the title or the content.
  auto paint = [&](const std::string& s) { return color == nullptr ? s : color + s + "\x1b[0m"; };
  size_t px = static_cast<size_t>(std::max(style.pad_x, 0));
  size_t py = static_cast<size_t>(std::max(style.pad_y, 0));

  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t nl = content.find('\n', start);
    // Empty content still gives one empty line, and a trailing "\n" gives an empty last line.
    lines.push_back(content.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  size_t width = 0;
  for (std::string_view l : lines) width = std::max(width, DisplayWidth(l));
  std::string label = title.empty() ? std::string() : " " + std::string(title) + " ";
  size_t inner = std::max(width + 2 * px, DisplayWidth(label));
  // A title wider than the content widens the rows too: with title "T", content "x" and no
  // padding, inner is 3 and width grows from 1 to 3. inner is at least 2 * px, so the subtraction
  // cannot wrap.
  width = inner - 2 * px;

  std::string out;
  if (label.empty()) {
    out += paint(f.tl + Repeat(f.h, inner) + f.tr) + "\n";
  } else {
    // The division rounds down, so an odd spare column goes to the right of the title.
    size_t left = (inner - DisplayWidth(label)) / 2;
    out += paint(f.tl + Repeat(f.h, left)) + label +
           paint(Repeat(f.h, inner - left - DisplayWidth(label)) + f.tr) + "\n";
  }
  std::string blank = paint(f.v) + std::string(inner, ' ') + paint(f.v) + "\n";
  for (size_t i = 0; i < py; i++) out += blank;
  for (std::string_view l : lines) {
    out += paint(f.v) + std::string(px, ' ') + std::string(l) +
           std::string(width - DisplayWidth(l) + px, ' ') + paint(f.v) + "\n";
  }
  for (size_t i = 0; i < py; i++) out += blank;
  out += paint(f.bl + Repeat(f.h, inner) + f.br) + "\n";
  return out;
}

}  // namespace platform::term
