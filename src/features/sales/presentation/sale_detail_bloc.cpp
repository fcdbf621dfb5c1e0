/*
 * Turns the three detail events into states. A fetch goes through loading to loaded or error,
 * while confirming and cancelling share runAction. The handlers are coroutines that may resume
 * after the bloc is gone, so each checks a QPointer after an await before touching members. The
 * decimals found by a fetch are kept for the later loaded states.
 */
#include "features/sales/presentation/sale_detail_bloc.h"

#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/presentation/sale_error_message.h"

#include <QPointer>

#include <algorithm>

SaleDetailBloc::SaleDetailBloc(std::shared_ptr<SalesRepository> salesRepository, PermissionTest can)
    : m_salesRepository(std::move(salesRepository)), m_can(std::move(can)) {
    on<SaleDetailFetched>([this](SaleDetailFetched e) -> QCoro::Task<> {
        emitState(SaleDetailLoading{});
        QPointer<SaleDetailBloc> self(this);
        // The local copy keeps the repository alive while the call is suspended, even if the bloc
        // goes.
        auto repository = m_salesRepository;
        try {
            if (!repository) throw SalesRepositoryError("Venta no encontrada");
            const Sale sale = co_await repository->getSaleById(e.saleId);
            if (!self) co_return;
            // Has its own try so that failing to read the decimals does not lose the sale already
            // read; the previous m_moneyDecimals then stays.
            try {
                // Whole figures in a shop without cents; the usual grid when the currencies cannot be read.
                const int decimals = co_await repository->moneyDecimals();
                if (!self) co_return;
                m_moneyDecimals = std::clamp(decimals, 0, 8);
            } catch (...) {
                LOG_DEBUG("SaleDetailBloc.fetch") << "decimales de la moneda base: " << describeError(std::current_exception());
            }
            emitState(SaleDetailLoaded{sale, false, m_moneyDecimals});
        } catch (...) {
            if (!self) co_return;
            emitState(SaleDetailError{saleErrorMessage(std::current_exception())});
        }
    });
    on<SaleDetailConfirmRequested>([this](SaleDetailConfirmRequested e) { return runAction(std::move(e.saleId), true); });
    on<SaleDetailCancelRequested>([this](SaleDetailCancelRequested e) { return runAction(std::move(e.saleId), false); });
}

QCoro::Task<> SaleDetailBloc::runAction(QString saleId, bool confirm) {
    const QString right = confirm ? QStringLiteral("sale.create") : QStringLiteral("sale.cancel");
    // Tested before any state is emitted, so a refused action leaves the page as it was.
    if (!allows(right)) {
        LOG_WARN("SaleDetailBloc.runAction") << "acción rechazada: falta el permiso " << right;
        co_return;
    }
    std::optional<Sale> before;
    if (const auto *loaded = state().as<SaleDetailLoaded>()) {
        // A second tap while the first action runs does nothing.
        if (loaded->isActionLoading) co_return;
        // Copied before the next emit replaces the state that loaded points into.
        before = loaded->sale;
        emitState(SaleDetailLoaded{loaded->sale, true, m_moneyDecimals});
    }
    QPointer<SaleDetailBloc> self(this);
    auto repository = m_salesRepository;
    try {
        if (!repository) throw SalesRepositoryError("Venta no encontrada");
        Sale sale;
        if (confirm) {
            sale = co_await repository->confirmSale(saleId);
        } else {
            sale = co_await repository->cancelSale(saleId);
        }
        if (!self) co_return;
        emitState(SaleDetailActionSuccess{sale, confirm ? QStringLiteral("Orden confirmada") : QStringLiteral("Orden cancelada")});
        // Follows the success at once, so the next action finds a loaded state that is not busy.
        emitState(SaleDetailLoaded{sale, false, m_moneyDecimals});
    } catch (...) {
        if (!self) co_return;
        // Puts back the sale from before the action, no longer busy; the error comes after it and
        // is the state that remains.
        if (before) emitState(SaleDetailLoaded{*before, false, m_moneyDecimals});
        emitState(SaleDetailError{saleErrorMessage(std::current_exception())});
    }
}
