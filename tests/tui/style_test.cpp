/*
 * Tests Text and Style together. Text holds named spans with attributes and renders them as plain
 * text or as markup with tags like {name}…{/name}. Widths are measured in terminal cells, not
 * bytes. Style::Named builds a named style that Render applies to text, adding padding and an
 * optional rounded border. FitColor maps a colour index onto a palette with fewer colours.
 */
#include "tui/style.h"

#include <gtest/gtest.h>

#include "tui/text.h"

namespace gatewright::tui {
namespace {

// Three shared styles. The digit strings become numeric colour indexes, as the foreground checks
// below show.
const Style kWarn = Style::Named("warn").Foreground("3");
const Style kTitle = Style::Named("title").Bold().Foreground("5").Padding(0, 1);
const Style kBorder = Style::Named("border").RoundedBorder().BorderForeground("8").Padding(1, 2);

TEST(Text, ConcatenationPlainAndMarkup) {
  Text text = "Меню\n" + kWarn.Render("Без ключа: 1") + std::string("\n");
  text += kWarn.Render(" (см.)");
  text = text + "end";
  EXPECT_EQ(text.Plain(), "Меню\nБез ключа: 1\n (см.)end");
  // Concatenation with std::string and +=, keeping each span's style name. Unstyled text gets no
  // tags.
  EXPECT_EQ(text.Markup(), "Меню\n{warn}Без ключа: 1{/warn}\n{warn} (см.){/warn}end");
  // Same-named spans next to each other form one run even when their attributes differ.
  Text joined = Text::Styled("a", {.name = "x", .foreground = 1}) +
                Text::Styled("b", {.name = "x", .foreground = 2});
  EXPECT_EQ(joined.Markup(), "{x}ab{/x}");
  // The markup merges adjacent spans with the same name, but the spans stay separate so each keeps
  // its own colour.
  EXPECT_EQ(joined.spans().size(), 2u);
}

TEST(Text, LinesAndCellWidths) {
  Text text = Text("ab\n") + kWarn.Render("Пользователи — ╭─╮") + "\n";
  // The trailing newline makes an empty third line.
  ASSERT_EQ(text.Height(), 3);
  // Width counts cells: 12 letters, space, dash, space and three box characters give 18.
  EXPECT_EQ(text.Width(), 18);
  std::vector<Text> lines = text.Lines();
  EXPECT_EQ(lines[1].Markup(), "{warn}Пользователи — ╭─╮{/warn}");
  EXPECT_EQ(lines[2].Plain(), "");
  // CJK characters take two cells each, and a combining accent adds none.
  EXPECT_EQ(CellWidth("日本"), 4);
  EXPECT_EQ(CellWidth("e\u0301"), 1);
  // Five cells keep four letters plus the one-cell ellipsis.
  EXPECT_EQ(TruncateCells("Пользователи", 5, true), "Поль…");
  // Three cells fit only one two-cell character. Without the flag, no ellipsis is added.
  EXPECT_EQ(TruncateCells("日本語", 3, false), "日");
  EXPECT_EQ(TruncateCells("abc", 3, true), "abc");
}

TEST(Text, FormatFillsPlaceholdersWithStyledText) {
  Text text = Format("Имя: {}\nКомментарий: {} {}", {kWarn.Render("x"), Text("y")});
  // A placeholder beyond the supplied arguments stays as literal "{}".
  EXPECT_EQ(text.Markup(), "Имя: {warn}x{/warn}\nКомментарий: y {}");
}

TEST(Style, TextAttributesAndNames) {
  Text rendered = kTitle.Render("Заголовок");
  EXPECT_EQ(rendered.Plain(), " Заголовок ");
  // Padding(0, 1) adds one space each side, outside the named span.
  EXPECT_EQ(rendered.Markup(), " {title}Заголовок{/title} ");
  const Span& word = rendered.spans()[1];
  EXPECT_TRUE(word.attrs.bold);
  EXPECT_EQ(word.attrs.foreground, 5);

  // Inner styling wins; the outer style only fills in what is missing.
  Text nested = kTitle.Render(Text("a") + kWarn.Render("b"));
  EXPECT_EQ(nested.Markup(), " {title}a{/title}{warn}b{/warn} ");
  // The inner span keeps foreground 3 from kWarn and gains bold from kTitle.
  EXPECT_EQ(nested.spans()[2].attrs.foreground, 3);
  EXPECT_TRUE(nested.spans()[2].attrs.bold);

  EXPECT_EQ(Style().Foreground("abc").foreground(), -1);
  // A non-numeric string and an index past 255 both leave the foreground unset at -1.
  EXPECT_EQ(Style().Foreground("256").foreground(), -1);
}

TEST(Style, BorderBoxAroundMultiLineText) {
  Text body = Text("Меню\n") + kWarn.Render("Без ключа: 1") + "\n";
  Text box = kBorder.Render(body);
  // Padding(1, 2) gives 2 columns each side and 1 row above and below. The inner width is 12 + 2 +
  // 2 = 16. The inner height is the body's 3 lines (the last one empty) plus 2 padding rows.
  EXPECT_EQ(box.Plain(),
            "╭────────────────╮\n"
            "│                │\n"
            "│  Меню          │\n"
            "│  Без ключа: 1  │\n"
            "│                │\n"
            "│                │\n"
            "╰────────────────╯");
  // The frame leaves the markup of its content alone.
  EXPECT_NE(box.Markup().find("│  {warn}Без ключа: 1{/warn}  │"), std::string::npos);
  // Border spans carry the border colour but add no tag to the markup.
  EXPECT_EQ(box.Markup().find("{border}"), std::string::npos);
  EXPECT_EQ(box.spans().front().attrs.foreground, 8);

  // Empty text still gets a frame around one empty line.
  EXPECT_EQ(Style().RoundedBorder().Render("").Plain(), "╭╮\n││\n╰╯");
  // Without border or padding, lines keep their own lengths.
  EXPECT_EQ(kWarn.Render("a\nbcd").Plain(), "a\nbcd");
}

TEST(FitColor, DowngradesToWhatTheTerminalHas) {
  const struct {
    int index, colors;
    TermColor want;
  } cases[] = {
      {5, 256, {5, false}},   {200, 256, {200, false}}, {8, 16, {8, false}},   {8, 8, {0, true}},
      {9, 8, {1, true}},      {3, 8, {3, false}},       {196, 16, {9, false}}, {196, 8, {1, true}},
      {244, 16, {8, false}},  {252, 16, {7, false}},    {21, 16, {4, false}},  {5, 2, {-1, false}},
      {-1, 256, {-1, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " on " + std::to_string(c.colors));
    EXPECT_EQ(FitColor(c.index, c.colors), c.want);
  }
}

}  // namespace
}  // namespace gatewright::tui
