#include "wendrel_async/src/coro.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace {

// Opens once, from whichever comes first: the awaited work or the time limit.
class Latch final : public QObject
{
    Q_OBJECT
public:
    void open()
    {
        if (!_open) {
            _open = true;
            emit opened();
        }
    }
    bool isOpen() const { return _open; }
signals:
    void opened();

private:
    bool _open = false;
};

QCoro::Task<> finishInto(QCoro::Task<> work, QPointer<Latch> latch)
{
    try {
        co_await work;
    } catch (...) {
        // Failures of the awaited work are not the waiter's business.
    }
    if (latch)
        latch->open();
}

} // namespace

QCoro::Task<> coro::waitAtMost(QCoro::Task<> work, std::chrono::milliseconds limit)
{
    auto latch = std::make_unique<Latch>();
    QTimer::singleShot(limit, latch.get(), &Latch::open);
    finishInto(std::move(work), latch.get());
    if (!latch->isOpen())
        co_await qCoro(latch.get(), &Latch::opened);
}

QCoro::Task<> coro::whenAll(std::vector<QCoro::Task<>> tasks)
{
    for (auto &task : tasks)
        co_await task;
}

#include "coro.moc"
