#include "host/gui/gui_ui.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QMetaObject>
#include <QProcess>
#include <QThread>
#include <future>
#include <memory>

#include "base/runlog.h"
#include "host/gui/gui_text.h"
#include "host/gui/main_window.h"

namespace hv {

namespace {

bool OnWindowThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

void GuiHostUi::Detach() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mu_);
    window_ = nullptr;
    dropped.swap(tasks_);
  }
  // Dropping the tasks releases any caller waiting in Call.
}

void GuiHostUi::Post(Task f) {
  std::unique_lock lock(mu_);
  MainWindow* w = window_;
  if (!w) return;
  if (OnWindowThread()) {
    // The window is only deleted on this thread: no lock needed to use it.
    lock.unlock();
    f(*w);
    return;
  }
  tasks_.push_back(std::move(f));
  if (!wakePosted_) {
    wakePosted_ = true;
    QMetaObject::invokeMethod(this, "RunHandedOver", Qt::QueuedConnection);
  }
}

void GuiHostUi::RunHandedOver() {
  std::deque<Task> tasks;
  MainWindow* w;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
    wakePosted_ = false;
    w = window_;
  }
  if (!w) return;
  for (Task& t : tasks) t(*w);
}

void GuiHostUi::Call(Task f) {
  if (OnWindowThread()) {
    MainWindow* w;
    {
      std::lock_guard lock(mu_);
      w = window_;
    }
    if (w) f(*w);
    return;
  }
  // Only the close thread comes here; the front end serves the window thread
  // until that thread has ended.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  Post([f = std::move(f), done = std::move(done)](MainWindow& w) {
    f(w);
    done->set_value();
  });
  try {
    finished.get();
  } catch (const std::future_error&) {
    // The window went before it ran the call.
  }
}

void GuiHostUi::MessageBox(std::string_view title, std::string_view text) {
  const QString t = QtFromGbk(title);
  const QString m = QtFromGbk(text);
  if (OnWindowThread()) {
    // On the window thread (start-up failures): a modal box, as the
    // operator must see it before going on.
    MainWindow* w;
    {
      std::lock_guard lock(mu_);
      w = window_;
    }
    QMessageBox::warning(w && w->isVisible() ? w : nullptr, t, m);
    return;
  }
  Post([t, m](MainWindow& w) {
    auto* box = new QMessageBox(QMessageBox::Warning, t, m, QMessageBox::Ok, w.isVisible() ? &w : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
  });
}

void GuiHostUi::OpenFile(std::string_view path) {
  const QString file = QFile::decodeName(QByteArray(path.data(), qsizetype(path.size())));
  Post([file](MainWindow&) {
    if (!QProcess::startDetached("xdg-open", {file}))
      WriteRunLogAlwaysF("cannot open %s: xdg-open did not start", QFile::encodeName(file).constData());
  });
}

void GuiHostUi::ShowPanel(HostPanel panel, std::string_view text) {
  Post([panel, t = QtFromGbk(text)](MainWindow& w) { w.ShowPanel(panel, t); });
}

void GuiHostUi::SetTrayIcon(int icon, std::string_view tip) {
  Post([icon, t = QtFromGbk(tip)](MainWindow& w) { w.SetTrayState(icon, t); });
}

void GuiHostUi::ShowMainWindow() {
  Post([](MainWindow& w) { w.ShowFromTray(); });
}

void GuiHostUi::LinesReady(int lines) {
  Call([lines](MainWindow& w) { w.LinesReady(lines); });
}

void GuiHostUi::CopyChangedCells() {
  // The refresh tick runs on the window thread; from anywhere else the grid
  // is left to that tick.
  if (!OnWindowThread()) return;
  Post([](MainWindow& w) { w.CopyChangedCells(); });
}

void GuiHostUi::CloseDebugPages() {
  Call([](MainWindow& w) { w.CloseDebugPages(); });
}

void GuiHostUi::RemoveTrayIcon() {
  Call([](MainWindow& w) { w.RemoveTrayIcon(); });
}

void GuiHostUi::SavePost() {
  Call([](MainWindow& w) { w.SavePost(); });
}

void GuiHostUi::CloseMainWindow() {
  Post([](MainWindow& w) { w.CloseMainWindow(); });
}

}  // namespace hv
