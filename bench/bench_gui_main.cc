// The main window on a directory of 1,000,000 water users (INN.DBF in the
// DOS code page with its tag IND), with real widgets on Qt's offscreen
// platform:
//
//   BM_StartToFirstShownList  from a new main window to the first painted
//                             list: the start-up sequence (table opened,
//                             every record read into its list line), the
//                             list model reset and the window painted
//   BM_ScrollToEndAndChooseLast  End in the list: the last line chosen, its
//                             details shown and the list painted there
//   BM_ListReload             the list view told that all its rows changed
//                             and painted again (what every refill costs the
//                             view on top of the refill itself)
//
// The directory lives in a fresh working directory under /tmp, removed at
// the end.
//
// Usage: bench_gui_main [--records=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/import_sheet.h"
#include "app/settings.h"
#include "app/tfm_main.h"
#include "bench_directory.h"
#include "bench_setup.h"
#include "core/bytes.h"
#include "core/scripted_ui.h"
#include "core/ui.h"
#include "gui/list_box_model.h"
#include "gui/main_window.h"
#include "gui/qt_ui.h"
#include "tables/user_db.h"

namespace {

using vpdir::tables::UserDb;

int g_records = 1000000;

// The program's window over the directory, as vpdir makes it.
struct Window {
  Window() : scope(&ui), model(db, state, "") {
    ui.RegisterProgramWindows();
    view = std::make_unique<vpdir::gui::MainWindow>(model, ui);
    view->resize(vpdir::gui::MainWindow::kWidth,
                 vpdir::gui::MainWindow::kHeight);
    view->show();
  }
  ~Window() {
    view.reset();
    model.Close();
  }
  // Runs the start-up sequence and paints the list.
  void Start() {
    view->Activate();
    view->list()->repaint();
    if (view->list_model()->rowCount() != g_records) std::abort();
  }

  vpdir::core::ScriptedUi boxes;
  vpdir::gui::QtUi ui{&boxes};
  vpdir::core::ScopedUi scope;
  UserDb db;
  vpdir::app::AppState state;
  vpdir::app::TfmMain model;
  std::unique_ptr<vpdir::gui::MainWindow> view;
};

void BM_StartToFirstShownList(benchmark::State& state) {
  for (auto _ : state) {
    auto w = std::make_unique<Window>();
    w->Start();
    state.PauseTiming();
    w.reset();  // closed outside the timing
    state.ResumeTiming();
  }
  state.counters["records"] = g_records;
}

void KeyInList(QListView* list, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(list, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(list, &release);
}

void BM_ScrollToEndAndChooseLast(benchmark::State& state) {
  Window w;
  w.Start();
  QListView* list = w.view->list();
  list->setFocus();
  for (auto _ : state) {
    KeyInList(list, Qt::Key_End);
    list->repaint();
    if (w.model.LB.item_index != g_records - 1) state.SkipWithError("End");
    state.PauseTiming();
    KeyInList(list, Qt::Key_Home);
    state.ResumeTiming();
  }
}

void BM_ListReload(benchmark::State& state) {
  Window w;
  w.Start();
  for (auto _ : state) {
    w.view->list_model()->Reload();
    w.view->list()->repaint();
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_records = static_cast<int>(
      vpdir::bench::TakeCount(&argc, argv, "records", g_records));
  if (std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  benchmark::Initialize(&argc, argv);
  vpdir::bench::WorkDirectory directory("bench_gui_main.", g_records);
  if (chdir(directory.path().c_str()) != 0) std::abort();
  benchmark::RegisterBenchmark("BM_StartToFirstShownList",
                               BM_StartToFirstShownList)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_ScrollToEndAndChooseLast",
                               BM_ScrollToEndAndChooseLast)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ListReload", BM_ListReload)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
