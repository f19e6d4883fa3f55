// Costs of the terminal layer on the interface's hot path: every key press re-renders the current
// screen, and filtering re-matches every item.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/keys.h"
#include "tui/list.h"
#include "tui/style.h"

namespace {

using gatewright::tui::DecodeKeys;
using gatewright::tui::Key;
using gatewright::tui::List;
using gatewright::tui::ListItem;
using gatewright::tui::Style;
using gatewright::tui::Text;

std::vector<ListItem> Users(int count) {
  std::vector<ListItem> items;
  for (int i = 0; i < count; ++i) {
    std::string name = "пользователь-" + std::to_string(i);
    items.push_back(
        {name, name, "active | группы: [team-billing ops] | SHA256:abcdefghijklmnop", ""});
  }
  return items;
}

// One redraw of a full-screen list framed the way the screens frame it.
void BM_ListViewFramed(benchmark::State& state) {
  List list(Users(static_cast<int>(state.range(0))), 76, 40);
  list.SetTitle("Пользователи  [n]новый [g]группы [c]обновить конфиг [l]заблокировать");
  list.SetShowStatusBar(false);
  const Style border = Style::Named("border").RoundedBorder().BorderForeground("8").Padding(1, 2);
  for (auto _ : state) {
    Text view = border.Render(list.View());
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_ListViewFramed)->Arg(10)->Arg(2000);

// Typing one letter into the filter and deleting it again: two re-matches of every item.
void BM_ListFilterKeystroke(benchmark::State& state) {
  List list(Users(static_cast<int>(state.range(0))), 76, 40);
  list.Update(Key("/"));
  list.Update(Key("П"));
  for (auto _ : state) {
    list.Update(Key("1"));
    list.Update(Key("backspace"));
    benchmark::DoNotOptimize(list.SelectedItem());
  }
}
BENCHMARK(BM_ListFilterKeystroke)->Arg(10)->Arg(2000);

// A 4 KiB read of mixed input (a paste with arrows in between).
void BM_DecodeKeys(benchmark::State& state) {
  std::string input;
  while (input.size() < 4096) input += "abc жЁ\x1b[A\x1bOB\r";
  for (auto _ : state) benchmark::DoNotOptimize(DecodeKeys(input, true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_DecodeKeys);

}  // namespace

BENCHMARK_MAIN();
