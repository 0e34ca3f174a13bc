/*
 * Makes callers that ask for a refresh at the same time share one request. refresh() answers from
 * the last result when the token is already spent; otherwise it joins the running Flight or
 * creates one and starts fly(). fly() runs the work, records the rotation, stores a result or an
 * error in the Flight and emits settled. Each waiter then reads that shared Flight and returns its
 * own copy or rethrows.
 */
#include "TolvaneAccount/session/TokenRefresher.h"

#include <QCoroSignal>

namespace tolvane {

class TokenRefresher::Flight : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::optional<TasResponse> result;
    std::exception_ptr error;
signals:
    void settled();
};

QCoro::Task<TasResponse> TokenRefresher::refresh(QString token, Work work, OnRotated onRotated)
{
    // Copies: QCoro 0.8's return_value moves from an lvalue it is given.
    if (m_consumedTokens.contains(token) && m_lastResult)
        co_return TasResponse(*m_lastResult);

    std::shared_ptr<Flight> flight = m_inFlight;
    if (!flight) {
        flight = std::make_shared<Flight>();
        m_inFlight = flight;
        // Detached on purpose: it settles every waiter, and finishes even when this caller stops waiting.
        fly(shared_from_this(), flight, std::move(token), std::move(work), std::move(onRotated));
    }
    // work() may finish without suspending, so fly() can already have emitted settled; awaiting a
    // signal that has passed would never resume.
    if (!flight->done)
    {
        auto settled = qCoro(flight.get(), &Flight::settled);
        co_await settled;
    }
    if (flight->error)
        std::rethrow_exception(flight->error);
    co_return TasResponse(*flight->result);
}

void TokenRefresher::whenSettled(QObject* context, std::function<void()> settled) const
{
    if (!m_inFlight || m_inFlight->done) {
        settled();
        return;
    }
    QObject::connect(m_inFlight.get(), &Flight::settled, context, std::move(settled), Qt::SingleShotConnection);
}

QCoro::Task<void> TokenRefresher::fly(std::shared_ptr<TokenRefresher> self, std::shared_ptr<Flight> flight,
                                      QString token, Work work, OnRotated onRotated)
{
    try {
        // Called inside the try so that a throw before the first suspension also reaches the
        // waiters as the flight's error.
        auto working = work();
        Outcome outcome = co_await working;
        if (onRotated) {
            try {
                onRotated(token, outcome.response);
            } catch (...) {
            }
        }
        self->m_consumedTokens.insert(token);
        self->m_lastResult = outcome.response;
        if (outcome.refusal)
            flight->error = std::make_exception_ptr(*outcome.refusal);
        else
            flight->result = std::move(outcome.response);
    } catch (...) {
        flight->error = std::current_exception();
    }
    // Cleared before settled is emitted, so a waiter that resumes and calls refresh() with an
    // unspent token starts a new flight instead of joining this finished one.
    if (self->m_inFlight == flight)
        self->m_inFlight.reset();
    flight->done = true;
    emit flight->settled();
}

} // namespace tolvane

#include "TokenRefresher.moc"
