#pragma once
#include "app/router/stand_in_page.h"
#include "features/daily_summary/presentation/daily_summary_bloc.h"

#include <memory>

// TODO: the daily reconciliation comes with its feature; this page shows its title.
// Owns the DailySummaryBloc its route created and closes it with the page.
class DailySummaryPage : public StandInPage {
    Q_OBJECT
public:
    explicit DailySummaryPage(std::shared_ptr<DailySummaryBloc> bloc, QWidget *parent = nullptr)
        : StandInPage(QStringLiteral("daily_summary_page"), QStringLiteral("Brenmo Diario"), {}, parent),
          m_bloc(std::move(bloc)) {}
    ~DailySummaryPage() override {
        if (m_bloc) m_bloc->close();
    }

    DailySummaryBloc *bloc() const { return m_bloc.get(); }

private:
    std::shared_ptr<DailySummaryBloc> m_bloc;
};
