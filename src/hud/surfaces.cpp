/*
 * Turns a controller scene into content, lays that content out as items, click targets and chrome,
 * and puts the result on a view. `content_for` picks the content and `layout` sends it to one
 * builder per kind, which measures the text before placing anything. `Realizer` adds one node per
 * item and keeps live state for a toast or a prompt, which `tick` then moves. `PublishedSurface`
 * holds the targets and content behind a mutex, and its hit test takes the first target that
 * matches, so the builders push small targets before the whole body.
 */
#include "hud/surfaces.h"

#include <algorithm>
#include <cmath>

namespace brindor::hud::surfaces {

namespace {

using platform::Face;
using platform::line_box;
using platform::TextMeasure;

constexpr double kBorder = 0.24;

// Joins lambdas into one visitor for `std::visit`. The visitors below have no catch-all, so a new
// alternative in `Content` does not compile until each of them handles it.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// The upper bound is applied last, so it wins if the bounds ever cross; `std::clamp` leaves that
// case undefined.
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

std::string cta_label(const copy::BannerCta& cta) {
  return std::visit([](const auto& c) { return c.label; }, cta);
}

Para detail_para(const std::vector<copy::DetailSegment>& segments) {
  Para para{styles::kDetail, {}};
  for (const copy::DetailSegment& segment : segments) {
    para.runs.push_back(segment.kind == copy::DetailSegment::Kind::Keycap ? platform::Run::key(segment.text)
                                                                         : platform::Run::plain(segment.text));
  }
  return para;
}

// A teach text's first "{icon}" becomes the headphones glyph; any later one stays text.
Para teach_para(const std::string& teach) {
  constexpr std::string_view kIcon = "{icon}";
  const size_t at = teach.find(kIcon);
  if (at == std::string::npos) return Para::text(styles::kNoteBody, teach);
  Para para{styles::kNoteBody, {}};
  // Text around the icon is pushed only when there is some: "Use {icon} now" gives three runs, a
  // bare "{icon}" gives one.
  if (at > 0) para.runs.push_back(platform::Run::plain(teach.substr(0, at)));
  para.runs.push_back(platform::Run::icon());
  if (at + kIcon.size() < teach.size()) para.runs.push_back(platform::Run::plain(teach.substr(at + kIcon.size())));
  return para;
}

platform::Chrome chrome(double width, double height, double radius) { return {width, height, radius, kBorder}; }

// The text block of a plain cue or plain banner: title and optional detail
// left, a button of width `a` right (gap g = a + 12), right inset r.
struct Row {
  // `w` is the whole row with insets and button, `tw` the text column inside it. `ht` and `hd` are
  // the heights of title and detail at `tw`, and `th` is both with the 3-point gap between them.
  double w = 0;
  double tw = 0;
  double ht = 0;
  double hd = 0;
  double th = 0;
};

// The row is as wide as its longest text needs, up to 440. When the text has to wrap, the column
// shrinks to the widest wrapped line so no empty strip stays at the right. With no button and r =
// 14, a 500-point title gets a 412-point column; if its widest wrapped line is 390.2, `tw` becomes
// 392 and `w` 420.
Row text_row(TextMeasure& measure, const Para& title, const std::optional<Para>& detail, double g, double r) {
  const double wt = std::ceil(measure.natural_width(title));
  const double wd = detail ? std::ceil(measure.natural_width(*detail)) : 0;
  const double t = std::max({wt, wd, 0.0});
  Row row;
  row.w = std::min(t + 14 + g + r, 440.0);
  row.tw = row.w - 14 - r - g;
  if (t > row.tw) {
    std::vector<IndentedLine> lines{{&title, 0}};
    if (detail) lines.push_back({&*detail, 0});
    row.tw = shrink_to_lines(measure, lines, lines.size(), row.tw);
    row.w = row.tw + 14 + g + r;
  }
  // Heights are taken only after `tw` is final, since the width decides how the lines wrap.
  row.ht = measure.height_at(title, row.tw);
  row.hd = detail ? measure.height_at(*detail, row.tw) : 0;
  row.th = row.ht + (detail ? row.hd + 3 : 0);
  return row;
}

// Sizes and places a plain cue's or plain banner's block; answers (x0, y0).
struct Frame {
  // The row's left edge, and the top of its inner block below the padding.
  double x0 = 0;
  double y0 = 0;
};
// Adds 10 points above and below the inner height `ih`, then clamps the surface and centres the
// row in whatever the minimum size adds. A row 100 wide with `ih` 16 gives a 120 x 36 surface, x0
// = 10 and y0 = 10. Content that is too tall starts at the top padding instead of above the
// surface, and is reported as overflow once it is more than half a point over 240.
Frame finish_row(Layout& out, const Row& row, double ih, const std::string& title) {
  const double nh = ih + 20;
  const double width = clamp(row.w, 120, 440);
  const double height = clamp(nh, 30, 240);
  out.size = {width, height};
  out.natural = {row.w, nh};
  if (nh > 240.5) out.overflow = Overflow{nh, 240};
  out.label = title;
  out.chrome = chrome(width, height, std::min(height * 0.5, 14.0));
  return {std::max((width - row.w) * 0.5, 0.0), std::max((height - nh) * 0.5, 0.0) + 10};
}

// Centres the text in the inner height, which matters when the button is the taller part: 18
// points of text beside a 26-point button start 4 points below `y0`.
void push_text_block(Layout& out, const Row& row, double ih, Frame f, const Para& title,
                     const std::optional<Para>& detail) {
  const double ty = (ih - row.th) * 0.5 + f.y0;
  out.items.push_back(Item::text("title", title, {f.x0 + 14, ty, row.tw, row.ht}));
  if (detail) out.items.push_back(Item::text("detail", *detail, {f.x0 + 14, ty + row.ht + 3, row.tw, row.hd}));
}

Layout plain_cue(const copy::CueContent& cue, TextMeasure& measure) {
  Layout out;
  const double r = cue.action ? 10 : 14;
  const Para title = Para::text(styles::kCueTitle, cue.title);
  std::optional<Para> detail;
  if (!cue.detail.empty()) detail = Para::text(styles::kDetail, cue.detail);
  double a = 0;
  // The 24 is twice the inset of 12 passed to `button` below. The two must change together, or the
  // face no longer fits the room kept for it.
  if (cue.action) a = std::ceil(measure.natural_width(Para::text(styles::kCueAction, cue.action->label))) + 24;
  const double g = cue.action ? a + 12 : 0;
  const Row row = text_row(measure, title, detail, g, r);
  // 26 is the fixed height `button` gives a face, so a short text cannot make the row lower than
  // its button.
  const double ih = std::max(row.th, cue.action ? 26.0 : 0.0);
  const Frame f = finish_row(out, row, ih, cue.title);
  push_text_block(out, row, ih, f, title, detail);
  if (cue.action) {
    const Rect face = button(measure, out.items, ButtonId::CueAction, ButtonRole::Plain, "action", styles::kCueAction,
                             cue.action->label, f.x0 + row.w - 10 - a, (ih - 26) * 0.5 + f.y0, 12);
    out.targets.push_back({ButtonId::CueAction, face});
  }
  return out;
}

struct NoteButton {
  std::string_view name;
  ButtonRole role;
  ButtonId id;
  std::string label;
};

// The note is always 400 wide with a text column of 372, leaving 14 at each side. Heights are
// summed first because the surface height has to be known before the block can be centred; items
// are placed in a second pass over the same list.
Layout note_cue(const copy::CueContent& cue, const copy::CueNote& note, TextMeasure& measure) {
  Layout out;
  std::vector<std::pair<std::string_view, Para>> paras;
  paras.emplace_back("title", Para::text(styles::kNoteTitle, cue.title));
  paras.emplace_back("teach", teach_para(note.teach));
  if (!cue.detail.empty()) paras.emplace_back("detail", Para::text(styles::kNoteBody, cue.detail));
  paras.emplace_back("second", Para::text(styles::kNoteBody, note.second));
  if (note.question) paras.emplace_back("question", Para::text(styles::kNoteBody, *note.question));

  std::vector<NoteButton> buttons{{"help", ButtonRole::Plain, ButtonId::CueHelp, note.help}};
  if (note.yes) {
    // The yes button is filled only when the note asks a question; otherwise it looks like its
    // neighbours.
    buttons.push_back({"yes", note.question ? ButtonRole::Primary : ButtonRole::Plain, ButtonId::CueYes, note.yes->label});
  }
  buttons.push_back({"no", ButtonRole::Plain, ButtonId::CueNo, note.no});

  std::vector<double> heights;
  double sum = 0;
  for (const auto& [name, para] : paras) {
    heights.push_back(measure.height_at(para, 372));
    sum += heights.back();
  }
  // 6 between paragraphs, 12 above and 12 below, then 12 and a 26-point button row. Paragraphs of
  // 17, 35 and 18 points make 70 + 12 + 24 + 12 + 26 = 144. Title, teach and second are always in
  // the list, so `size() - 1` cannot wrap.
  const double nh = sum + 6 * static_cast<double>(paras.size() - 1) + 24 + 12 + 26;
  const double height = clamp(nh, 30, 240);
  double y = std::max((height - nh) * 0.5, 0.0) + 12;
  for (size_t i = 0; i < paras.size(); ++i) {
    if (i > 0) y += 6;
    out.items.push_back(Item::text(paras[i].first, paras[i].second, {14, y, 372, heights[i]}));
    y += heights[i];
  }
  std::vector<double> widths;
  double total = 8 * static_cast<double>(buttons.size() - 1);
  for (const NoteButton& b : buttons) {
    widths.push_back(button_width(measure, styles::kNoteButton, b.label, 13));
    total += widths.back();
  }
  // The buttons are right-aligned: the measured widths and their 8-point gaps are counted back
  // from 386, which is 400 less the inset of 14.
  double x = 386 - total;
  const double row_y = y + 12;
  for (size_t j = 0; j < buttons.size(); ++j) {
    const NoteButton& b = buttons[j];
    const Rect face = button(measure, out.items, b.id, b.role, b.name, styles::kNoteButton, b.label, x, row_y, 13);
    out.targets.push_back({b.id, face});
    x += widths[j] + 8;
  }
  out.size = {400, height};
  out.natural = {400, nh};
  if (nh > 240.5) out.overflow = Overflow{nh, 240};
  out.label = cue.title;
  out.chrome = chrome(400, height, std::min(height * 0.5, 14.0));
  return out;
}

// A plain banner is laid out like a plain cue, but its button is as tall as its label plus 8 and
// carries 11 points at each side. The right inset is 10 with or without the button.
Layout plain_banner(const BannerSurface& banner, TextMeasure& measure) {
  Layout out;
  const double r = 10;
  const Para title = Para::text(styles::kCueTitle, banner.title);
  std::optional<Para> detail;
  if (!banner.detail.empty()) detail = Para::text(styles::kDetail, banner.detail);
  std::optional<Para> cta;
  double cw = 0;
  double ch = 0;
  double a = 0;
  if (banner.cta) {
    cta = Para::text(styles::kFilledLabel, *banner.cta);
    cw = std::ceil(measure.natural_width(*cta));
    ch = measure.height_at(*cta, cw + 1);
    a = cw + 22;
  }
  const double g = cta ? a + 12 : 0;
  const Row row = text_row(measure, title, detail, g, r);
  const double ih = std::max(row.th, cta ? ch + 8 : 0.0);
  const Frame f = finish_row(out, row, ih, banner.title);
  push_text_block(out, row, ih, f, title, detail);
  if (cta) {
    const Rect face{f.x0 + row.w - 10 - a, (ih - (ch + 8)) * 0.5 + f.y0, a, ch + 8};
    out.items.push_back(Item::button_face(face, 6, ButtonId::BannerCta, ButtonRole::Primary));
    out.items.push_back(Item::text("cta", *cta, {face.x + 11, face.y + 4, cw, ch}));
    out.targets.push_back({ButtonId::BannerCta, face});
  }
  // The body covers the whole surface, so it goes after the button; pushed first, it would take
  // the button's clicks.
  out.targets.push_back({ButtonId::BannerBody, {0, 0, out.size.width, out.size.height}});
  return out;
}

// A banner that is not degraded is an error: it has a warning icon, a dismiss mark, a link instead
// of a filled button, and a body target. A degraded one can be clicked only on its button.
Layout column_banner(const BannerSurface& banner, TextMeasure& measure) {
  Layout out;
  const bool error = !banner.degraded;
  const Para title = Para::text(styles::kSurfaceTitle, banner.title);
  std::optional<Para> detail;
  if (!banner.detail.empty()) detail = detail_para(banner.segments);
  std::optional<Para> cta;
  if (banner.cta) cta = Para::text(error ? styles::kLinkStyle : styles::kFilledLabel, *banner.cta);

  // Room kept beside the title: `ri` for the 13-point icon and a gap of 6, `rx` for the dismiss
  // mark. `p` is the padding inside the filled button, 11 at each side; a link has none.
  const double ri = error ? 19 : 0;
  const double rx = error ? 18 : 0;
  const double p = error ? 0 : 22;
  const double cta_natural = cta ? std::ceil(measure.natural_width(*cta)) : 0;
  const double nw = std::max({std::ceil(measure.natural_width(title)) + ri + rx,
                              detail ? std::ceil(measure.natural_width(*detail)) : 0.0,
                              cta ? cta_natural + p : 0.0}) +
                    28;
  // An error title 300.4 wide counts as 301 + 19 + 18 + 28 = 366. A degraded banner needing 128 is
  // raised to 280.
  const double size_width = clamp(nw, 280, 400);
  double width = size_width;
  // Past 400 the text wraps and `width` shrinks to the widest wrapped line. `size_width` stays at
  // 400 and goes into `out.size` alone; the items, targets and chrome use `width`.
  if (nw > 400) {
    std::vector<IndentedLine> lines{{&title, ri + rx}};
    if (detail) lines.push_back({&*detail, 0});
    const double s = shrink_to_lines(measure, lines, lines.size(), 372);
    width = clamp(std::max(s, cta ? cta_natural + p : 0.0) + 28, 280, 400);
  }
  const double tw = width - 28;
  const double title_w = width - 28 - ri - rx;
  const double ht = measure.height_at(title, title_w);
  const double tr = std::max(ht, error ? 15.0 : 0.0);
  const double hd = detail ? measure.height_at(*detail, tw) : 0;
  const double cm = tw - p;
  const double ch = cta ? measure.height_at(*cta, cm) : 0;
  const double cw = cta ? std::min(cta_natural, cm) : 0;
  const platform::LineBox glyph = line_box(measure, styles::kGlyphLine);
  const platform::LineBox link = line_box(measure, styles::kLinkStyle);
  double row = 0;
  // The link shares a baseline with a glyph line, so the row is the larger ascent plus the larger
  // descent. With a glyph box of 15 and 4, a link 16 high and a link descent of 3, that is max(15,
  // 13) + max(4, 3) = 19. A filled button needs its face of `ch + 8` and the 2 points above it.
  if (cta) row = error ? std::max(glyph.ascent, ch - link.descent) + std::max(glyph.descent, link.descent) : ch + 10;
  const double t = tr + (detail ? hd + 3 : 0) + (cta ? row + 8 : 0);
  const double nh = t + 24;
  const double height = clamp(nh, 88, 140);
  const double y0 = std::max((height - 24 - t) * 0.5, 0.0) + 12;

  if (error) out.items.push_back(Item::warning_icon({14, y0 + 2, 13, 13}));
  out.items.push_back(Item::text("title", title, {14 + ri, y0, title_w, ht}));
  double y = y0 + tr;
  if (detail) {
    out.items.push_back(Item::text("detail", *detail, {14, y + 3, tw, hd}));
    y = y + 3 + hd;
  }
  const double yr = y + 8;
  double yc = 0;
  if (cta && !error) {
    const Rect face{14, yr + 2, cw + 22, ch + 8};
    out.items.push_back(Item::button_face(face, 6, ButtonId::DegradedCta, ButtonRole::Primary));
    out.items.push_back(Item::text("cta", *cta, {25, yr + 6, cw, ch}));
    out.targets.push_back({ButtonId::DegradedCta, face});
  }
  if (cta && error) {
    // Moves the link down so its last baseline meets the glyph's. In the numbers above it drops by
    // 15 - 13 = 2; a link of several lines already reaches lower and is not moved.
    yc = yr + std::max(glyph.ascent - (ch - link.descent), 0.0);
    out.items.push_back(Item::text("cta", *cta, {14, yc, cw, ch}));
  }
  if (error) {
    const Para mark = Para::text(styles::kDismiss, "\u00d7");
    const double dw = std::ceil(measure.natural_width(mark));
    // The target reaches 4 points past the mark on both sides. At width 280 with a mark 10 wide,
    // the text spans 258 to 268 and the target 254 to 272.
    const double dx = width - 16 - dw;
    out.items.push_back(Item::text("dismiss", mark, {dx + 4, 8, dw, 16}));
    out.targets.push_back({ButtonId::BannerDismiss, {dx, 6, dw + 8, 20}});
    // The link's target is its text grown by 6 at the sides and 4 above and below. It has to come
    // before the body, as does the dismiss target.
    if (cta) out.targets.push_back({ButtonId::BannerCta, {8, yc - 4, cw + 12, ch + 8}});
    out.targets.push_back({ButtonId::BannerBody, {0, 0, width, height}});
  }
  out.size = {size_width, height};
  out.natural = {nw, nh};
  if (nh > 140.5) out.overflow = Overflow{nh, 140};
  out.label = banner.title;
  out.chrome = chrome(width, height, std::min(height * 0.5, 16.0));
  return out;
}

// The prompt is always 320 x 88; only the position of its block changes. Title, timer and detail
// come from the prompt at `clock_ms`, so the same surface gives the same text whenever it is laid
// out.
Layout prompt_layout(const PromptSurface& surface, TextMeasure& measure) {
  Layout out;
  const prompt::PromptNow now = prompt::PromptSource::at(surface.prompt, surface.clock_ms);
  const Para title = Para::text(styles::kSurfaceTitle, now.title);
  const Para timer = Para::text(styles::kTimer, now.timer);
  // Measured in the face the label is drawn with; the title's width and the timer's left edge both
  // depend on it.
  const double tw = measure.face_width(timer, Face::MonoDigits);
  const platform::LineBox t = line_box(measure, styles::kSurfaceTitle);
  const platform::LineBox m = line_box(measure, styles::kTimer);
  const double hd = now.detail ? line_box(measure, styles::kDetail).sum() : 0;
  const double hh = std::max(t.ascent, m.ascent) + std::max(t.descent, m.descent);
  const double ch = hh + (now.detail ? hd + 3 : 0) + 3 + 4 + 24;
  // The block is centred in 68 points below a top padding of 10. With an 18-point head and a
  // 16-point detail it is 68 high and starts at 10; without the detail it is 49 high and starts at
  // 19.5.
  const double y0 = std::max((68 - ch) * 0.5, 0.0) + 10;
  // The shared baseline of title and timer. Their fonts differ in size, so each is placed by its
  // own ascent from here.
  const double b = std::max(t.ascent, m.ascent) + y0;

  out.items.push_back(Item::text("title", title, {14, b - t.ascent, 284 - tw, t.sum()}));
  out.items.push_back(Item::label("timer", timer, Face::MonoDigits, {306 - tw, b - m.ascent, tw, m.sum()}));
  double y = hh + y0;
  if (now.detail) {
    out.items.push_back(Item::text("detail", Para::text(styles::kDetail, *now.detail), {14, hh + y0 + 3, 292, hd}));
    y = hh + y0 + 3 + hd;
  }
  const double yb = y + 7;
  const std::vector<prompt::Pbtn> buttons{
      {prompt::Pbtn::Mark{Para::text(styles::kCancelGlyph, "\u2715"), Face::Fixed}, std::string(copy::t(prompt::kCancelKey)),
       "cancel", 7, 8, ButtonRole::Quiet, ButtonId::PromptCancel},
      {prompt::Pbtn::Mark{Para::text(styles::kFinishGlyph, "\u2713"), Face::System}, std::string(copy::t(prompt::kFinishKey)),
       "finish", 9, 11, ButtonRole::Soft, ButtonId::PromptFinish},
      {std::nullopt, std::string(copy::t(prompt::kContinueKey)), "continue", 12, 12, ButtonRole::Primary,
       ButtonId::PromptContinue},
  };
  std::vector<double> widths;
  double total = 12;
  for (const prompt::Pbtn& button : buttons) {
    widths.push_back(button.width(measure));
    total += widths.back();
  }
  double x = 306 - total;
  for (size_t i = 0; i < buttons.size(); ++i) {
    out.targets.push_back({buttons[i].id, buttons[i].place(measure, out.items, x, yb)});
    x += widths[i] + 6;
  }
  // Clamped first, then rounded to thousandths: 0.4567 becomes 0.457.
  const double fraction = platform::round_half_away(clamp(now.fraction, 0, 1) * 1000) / 1000;
  out.items.push_back(Item::bar({14, 82, 292, 2}, fraction, false));
  out.size = out.natural = {320, 88};
  out.label = now.title;
  out.chrome = chrome(320, 88, 14);
  return out;
}

// The toast is always 320 x 64. With a note, the 24-point title row and the note are centred
// together: a 16-point note puts the row at 10 and the note at 36. Without one the title row sits
// at 19.
Layout toast_layout(const ToastSurface& surface, TextMeasure& measure) {
  Layout out;
  const copy::ToastContent& toast = surface.toast;
  const double hn = toast.note ? line_box(measure, styles::kToastNote).sum() : 0;
  const double y0 = std::max((46 - (24 + 2 + hn)) * 0.5, 0.0) + 8;
  const double yh = toast.note ? y0 : 19;
  std::optional<prompt::Pbtn> undo;
  double wu = 0;
  if (toast.undo) {
    undo = prompt::Pbtn{std::nullopt, std::string(copy::t("lr.toast.undo")), "undo", 14, 14, ButtonRole::Primary,
                        ButtonId::Undo};
    wu = undo->width(measure);
  }
  const platform::LineBox t = line_box(measure, styles::kSurfaceTitle);
  // The title gives up the undo button's width and a gap of 10. An undo 60 wide leaves it 222
  // points, from 14 to 236, and the button runs from 246 to 306.
  out.items.push_back(Item::text("title", Para::text(styles::kSurfaceTitle, toast.title),
                                 {14, yh + (24 - t.sum()) * 0.5, undo ? 292 - (wu + 10) : 292, t.sum()}));
  if (undo) out.targets.push_back({ButtonId::Undo, undo->place(measure, out.items, 306 - wu, yh)});
  if (toast.note) out.items.push_back(Item::text("note", Para::text(styles::kToastNote, *toast.note), {14, y0 + 26, 292, hn}));
  if (undo) {
    // 3000 ms left of 5000 give 0.6. A window of zero gives an empty bar and avoids the division.
    const double fraction =
        toast.window_ms > 0 ? clamp(std::max(surface.remaining_ms, 0.0) / toast.window_ms, 0, 1) : 0;
    out.items.push_back(Item::bar({14, 58, 292, 2}, fraction, true));
  }
  out.size = out.natural = {320, 64};
  out.label = toast.title;
  out.chrome = chrome(320, 64, 14);
  return out;
}

}  // namespace

// Answers nothing unless `mode` names the scene's surface and the scene holds the content of that
// same surface, so a page asking for one surface never gets another's content.
std::optional<Content> content_for(const controller::Scene& scene, std::string_view mode) {
  using controller::Surface;
  if (mode != controller::mode_word(scene.surface)) return std::nullopt;
  if (const auto* banner = std::get_if<controller::BannerScene>(&scene.content);
      banner && scene.surface == Surface::Banner) {
    BannerSurface out{banner->title, {}, banner->detail, std::nullopt, banner->plain, banner->degraded};
    // The flat text is what the plain banner shows; the column banner draws from the segments,
    // which keep the keycaps apart.
    for (const copy::DetailSegment& segment : banner->detail) out.detail += segment.text;
    if (banner->cta) out.cta = cta_label(*banner->cta);
    return out;
  }
  if (const auto* cue = std::get_if<controller::CueScene>(&scene.content); cue && scene.surface == Surface::Cue) {
    // A cue whose status is true has no native content.
    if (cue->cue.status == true) return std::nullopt;
    return cue->cue;
  }
  if (const auto* p = std::get_if<controller::PromptScene>(&scene.content); p && scene.surface == Surface::Prompt) {
    return PromptSurface{p->prompt, p->now_ms};
  }
  if (const auto* toast = std::get_if<controller::ToastScene>(&scene.content);
      toast && scene.surface == Surface::Toast) {
    return ToastSurface{toast->toast, toast->remaining_ms, toast->measured_at_ms, toast->paused};
  }
  return std::nullopt;
}

std::string title_of(const Content& content) {
  return std::visit(Overloaded{
                        [](const BannerSurface& b) { return b.title; },
                        [](const copy::CueContent& c) { return c.title; },
                        [](const PromptSurface& p) {
                          // A prompt surface stores no title, so it is built from the payload,
                          // without the clock.
                          return copy::long_recording_prompt(p.prompt.payload, std::nullopt).title;
                        },
                        [](const ToastSurface& t) { return t.toast.title; },
                    },
                    content);
}

// Appends the face and then its label, and returns the face; adding the click target is left to
// the caller. The role's label colour replaces the style's, while font and size stay as measured.
// A 40-point label with an inset of 12 gets a 64 x 26 face, and a label 12 high starts 7 points
// down.
Rect button(TextMeasure& measure, std::vector<Item>& items, ButtonId id, ButtonRole role, std::string_view name,
            const TextStyle& style, const std::string& label, double x, double y, double inset) {
  TextStyle look = style;
  look.rgb = role_look(role).label;
  const Para para = Para::text(look, label);
  const double w = std::ceil(measure.natural_width(para));
  const double h = measure.height_at(para, w + 1);
  const Rect face{x, y, 2 * inset + w, 26};
  items.push_back(Item::button_face(face, 13, id, role));
  items.push_back(Item::text(name, para, {x + inset, y + (26 - h) * 0.5, w, h}));
  return face;
}

double button_width(TextMeasure& measure, const TextStyle& style, const std::string& label, double inset) {
  return 2 * inset + measure.natural_width(Para::text(style, label));
}

// The narrowest column that keeps the wrapping found at `max_width`, with one point of slack and
// never above that maximum. Only the first two entries count, or just the first when `count` is 1;
// an empty list throws at `lines.at(0)`. At 372, a title line of 300.2 indented by 37 needs 338
// and a detail line of 350.5 needs 351, so the answer is 352.
double shrink_to_lines(TextMeasure& measure, const std::vector<IndentedLine>& lines, size_t count, double max_width) {
  auto line_width = [&](const IndentedLine& line) {
    const double room = max_width - line.indent;
    return line.indent + std::min(std::ceil(measure.widest_line(*line.para, room)), room);
  };
  double e = std::max(line_width(lines.at(0)), 0.0);
  if (count != 1 && lines.size() > 1) e = std::max(e, line_width(lines[1]));
  return std::min(std::ceil(e) + 1, max_width);
}

Layout layout(const Content& content, TextMeasure& measure) {
  Layout out = std::visit(Overloaded{
                              [&](const BannerSurface& b) {
                                return b.plain ? plain_banner(b, measure) : column_banner(b, measure);
                              },
                              [&](const copy::CueContent& c) {
                                return c.note ? note_cue(c, *c.note, measure) : plain_cue(c, measure);
                              },
                              [&](const PromptSurface& p) { return prompt_layout(p, measure); },
                              [&](const ToastSurface& t) { return toast_layout(t, measure); },
                          },
                          content);
  // The content travels with the layout: `realize` reads it to decide whether anything has to
  // move, and `publish` hands it on with the targets.
  out.content = content;
  return out;
}

// ---- the toast's motion ------------------------------------------------------

ToastPhase toast_phase(const ToastSurface& toast, uint64_t now_ms) {
  // Elapsed runs from 0 to 1 over the window, and the second value says whether time is still
  // running. With a window of 5000, 4000 left at time 1000 and now 2000, 3000 are left: elapsed
  // 0.4, running. A window of zero counts as fully elapsed.
  const double window = std::max(toast.toast.window_ms, 0.0);
  auto elapsed = [&](double left) { return window > 0 ? clamp(1 - left / window, 0, 1) : 1.0; };
  // A paused toast stays at the time it had left, whatever `now_ms` says.
  if (toast.paused) return {elapsed(std::max(toast.remaining_ms, 0.0)), false};
  // Both times are unsigned, so a `now_ms` before the measurement would wrap to a huge span; it
  // counts as no time passed.
  const double since = now_ms > toast.measured_at_ms ? static_cast<double>(now_ms - toast.measured_at_ms) : 0.0;
  const double left = std::max(toast.remaining_ms - since, 0.0);
  return {elapsed(left), left > 0};
}

// With reduced motion the bar drops in five steps instead of gliding. At elapsed 0.5 a 292-point
// bar is 146 wide, or 175.2 in steps, since only two fifths count as gone.
double undo_bar_width(double full_width, double elapsed, bool reduce_motion) {
  const double gone = reduce_motion ? std::min(std::floor(elapsed * 5), 5.0) / 5 : elapsed;
  return std::max(full_width * (1 - gone), 0.0);
}

// Full opacity for the first 60 percent, then an ease-in fade over the rest; reduced motion never
// fades. At elapsed 0.8, p is 0.5 and the opacity about 0.68, because the curve starts slowly.
double toast_opacity(double elapsed, bool reduce_motion) {
  if (reduce_motion || elapsed <= 0.6) return 1;
  const double p = clamp((elapsed - 0.6) / 0.4, 0, 1);
  // The ease-in curve (0.42, 0) (1, 1): find t with x(t) = p by halving.
  auto x_of = [](double t) { return 3 * (1 - t) * (1 - t) * t * 0.42 + 3 * (1 - t) * t * t + t * t * t; };
  double lo = 0;
  double hi = 1;
  // Halving works because x rises steadily with t over 0 to 1; 48 rounds narrow the bracket to
  // 2^-48.
  for (int i = 0; i < 48; ++i) {
    const double mid = (lo + hi) * 0.5;
    if (x_of(mid) >= p) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const double t = (lo + hi) * 0.5;
  return 1 - (3 * (1 - t) * t * t + t * t * t);
}

// ---- published surface ---------------------------------------------------------

void PublishedSurface::publish(const Layout& layout) {
  // The copy is made before the lock is taken. After the swap `next` holds the old value, and as
  // it was declared before the lock it is destroyed after the unlock, so readers wait only for the
  // swap.
  std::optional<Published> next = Published{layout.targets, layout.content};
  std::lock_guard lock(mu_);
  value_.swap(next);
}

// As in `publish`, the old value is freed after the unlock, which depends on `old` being declared
// first.
void PublishedSurface::clear() {
  std::optional<Published> old;
  std::lock_guard lock(mu_);
  value_.swap(old);
}

// Returns a copy, which stays valid when another surface is published afterwards.
std::optional<Published> PublishedSurface::get() const {
  std::lock_guard lock(mu_);
  return value_;
}

// The point is in surface space, like the targets. Edges count as inside, so a point on an edge
// two targets share goes to the one pushed first.
ButtonId PublishedSurface::hit(double x, double y) const {
  std::lock_guard lock(mu_);
  if (!value_) return ButtonId::None;
  for (const Target& target : value_->targets) {
    const Rect& r = target.rect;
    if (x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height) return target.id;
  }
  return ButtonId::None;
}

// ---- realizing ------------------------------------------------------------------

namespace {

platform::ViewRect frame_of(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

platform::ViewNode node_of(const Item& item) {
  platform::ViewNode node;
  node.name = std::string(item.name);
  node.frame = frame_of(item.rect);
  switch (item.kind) {
    case Item::Kind::Text:
      node.kind = platform::ViewNode::Kind::Text;
      node.para = item.para;
      break;
    case Item::Kind::Label:
      node.kind = platform::ViewNode::Kind::Label;
      node.para = item.para;
      node.face = item.face;
      break;
    case Item::Kind::WarningIcon:
      node.kind = platform::ViewNode::Kind::WarningIcon;
      node.fill = {styles::kBright, 1};
      break;
    case Item::Kind::ButtonFace: {
      const RoleLook look = role_look(item.role);
      node.kind = platform::ViewNode::Kind::Face;
      node.fill = look.face;
      node.border = look.border;
      node.radius = item.radius;
      break;
    }
    case Item::Kind::Bar:
      node.kind = platform::ViewNode::Kind::Bar;
      node.fill = {styles::kWhite, 0.12};
      node.bar_fill = {styles::kLink, 1};
      node.radius = item.rect.height * 0.5;
      // A fraction of 0.6 fills 175.2 of a 292-point bar.
      node.fill_width = item.rect.width * item.fraction;
      break;
  }
  return node;
}

}  // namespace

// Builds the view anew for each layout. Nodes are added in item order, so `nodes[i]` belongs to
// `items[i]`; the loops below rely on that to find the parts that move.
void Realizer::realize(const Layout& layout, bool announce, uint64_t now_ms) {
  unrealize();
  view_.show(layout.chrome);
  std::vector<platform::SurfaceView::NodeId> nodes;
  nodes.reserve(layout.items.size());
  for (const Item& item : layout.items) nodes.push_back(view_.add(node_of(item)));

  if (const auto* toast = std::get_if<ToastSurface>(&layout.content)) {
    // No real width or opacity is -1, so the first `move_toast` always writes to the view.
    LiveToast live{*toast, {}, nodes, -1, -1};
    for (size_t i = 0; i < layout.items.size(); ++i) {
      const Item& item = layout.items[i];
      if (item.kind == Item::Kind::Bar && item.drain) live.bars.emplace_back(nodes[i], item.rect.width);
    }
    move_toast(live, now_ms);
    toast_ = std::move(live);
  }
  if (const auto* p = std::get_if<PromptSurface>(&layout.content)) {
    prompt::LivePrompt live;
    live.source = p->prompt;
    live.surface_height = layout.chrome.height;
    for (size_t i = 0; i < layout.items.size(); ++i) {
      const Item& item = layout.items[i];
      // The moving parts are found by kind and name, so "timer" and "detail" must match what
      // `prompt_layout` gives its items.
      if (item.kind == Item::Kind::Label && item.name == "timer") {
        live.timer_view = nodes[i];
        live.timer_rect = item.rect;
        live.timer_right = item.rect.x + item.rect.width;
        live.timer_text = item.para->joined();
      } else if (item.kind == Item::Kind::Text && item.name == "detail") {
        live.detail_view = nodes[i];
        live.detail_text = item.para->joined();
      } else if (item.kind == Item::Kind::Bar && !item.drain) {
        live.fill_layer = nodes[i];
        live.fill_width = item.rect.width;
      }
    }
    // Seeded from the clock the layout was made for, before the first tick brings the prompt to
    // `now_ms`.
    live.last_second = prompt::PromptSource::at(p->prompt, p->clock_ms).second;
    prompt::tick_prompt(live, view_, measure_, now_ms);
    prompt_ = std::move(live);
  }
  const bool toast = std::holds_alternative<ToastSurface>(layout.content);
  // The label is set either way; a number goes with it only when announcing, lower for a toast
  // than for the other surfaces.
  view_.set_accessible(layout.label, announce ? std::optional<int>(toast ? 50 : 90) : std::nullopt);
}

// Drops the live state together with the nodes it refers to, so a later `tick` does nothing
// instead of using ids of a cleared view.
void Realizer::unrealize() {
  prompt_.reset();
  toast_.reset();
  view_.clear();
}

// At most one of the two is set, since `realize` resets both and a layout holds one kind of
// content.
void Realizer::tick(uint64_t now_ms) {
  if (prompt_) prompt::tick_prompt(*prompt_, view_, measure_, now_ms);
  if (toast_) move_toast(*toast_, now_ms);
}

// A toast with undo drains its bar and stays opaque; one without fades all its nodes together. The
// last value is remembered, so the view is touched only when something changed.
void Realizer::move_toast(LiveToast& toast, uint64_t now_ms) {
  const ToastPhase phase = toast_phase(toast.content, now_ms);
  const bool reduce = view_.reduce_motion();
  if (toast.content.toast.undo) {
    for (const auto& [node, full] : toast.bars) {
      const double width = undo_bar_width(full, phase.elapsed, reduce);
      if (width != toast.bar_width) view_.set_fill_width(node, width);
      toast.bar_width = width;
    }
    return;
  }
  const double opacity = toast_opacity(phase.elapsed, reduce);
  if (opacity == toast.opacity) return;
  toast.opacity = opacity;
  for (platform::SurfaceView::NodeId node : toast.nodes) view_.set_opacity(node, opacity);
}

}  // namespace brindor::hud::surfaces
