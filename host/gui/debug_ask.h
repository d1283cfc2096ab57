// Questions the window asks of a debugged line, answered on the window
// thread: the work runs on the line's thread (DebugSession::Ask) and the
// window looks for the answer on a short timer, so that it never waits for
// a line. A question whose session closes first is never answered.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "host/debug_engine.h"

namespace hv {

inline constexpr int kAnswerPollMs = 20;

// work(instance, result) on the line's thread; then done(result) on the
// window thread, unless `context` has gone.
template <class Result, class Work>
void AskThenShow(DebugSession& session, QObject* context, Work work, std::function<void(Result&)> done) {
  auto result = std::make_shared<Result>();
  std::shared_ptr<DebugJob> job = session.Ask([result, work](TagTelBasic& instance) { work(instance, *result); });
  auto* timer = new QTimer(context);
  timer->setInterval(kAnswerPollMs);
  QObject::connect(timer, &QTimer::timeout, context, [timer, job, result, done] {
    if (!job->Done()) return;
    timer->stop();
    timer->deleteLater();
    if (job->Served()) done(*result);
  });
  timer->start();
}

}  // namespace hv
