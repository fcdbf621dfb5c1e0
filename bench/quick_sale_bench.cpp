// The point of sale's state holder: every tap on the cart or the checkout rebuilds and publishes
// the whole state, so both must stay far below a frame with a large cart and catalogue.
#include "bench_support.h"
#include "features/sales/presentation/quick_sale_bloc.h"

#include <benchmark/benchmark.h>

namespace {

QuickSaleState stateWith(int products, int cartLines) {
    QuickSaleState s;
    Location store;
    store.id = QStringLiteral("1");
    store.name = QStringLiteral("Centro");
    s.selectedLocation = store;
    for (int i = 0; i < products; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        p.name = QStringLiteral("Producto %1").arg(i);
        p.price = 10 + i % 50;
        s.products.append(p);
        s.inventoryQtyByProductId.insert(p.id, 1e6);
    }
    for (int i = 0; i < cartLines; ++i) {
        CreateSaleLineRequest line;
        line.productId = s.products[i].id;
        line.productName = s.products[i].name;
        line.unitPrice = s.products[i].price;
        line.quantity = 10;  // each line is decremented at most 5 times in a pass
        s.items.append(line);
    }
    PaymentMethod cash;
    cash.id = 1;
    cash.name = QStringLiteral("Efectivo");
    PaymentMethod card;
    card.id = 2;
    card.name = QStringLiteral("Tarjeta");
    card.surchargePercentage = 3;
    s.activePaymentMethods = {cash, card};
    CurrencyInfo cup;
    cup.id = QStringLiteral("CUP");
    cup.code = QStringLiteral("CUP");
    cup.isBase = true;
    CurrencyInfo usd;
    usd.id = QStringLiteral("USD");
    usd.code = QStringLiteral("USD");
    usd.exchangeRate = 120;
    s.currencies = {cup, usd};
    s.currentStep = 1;
    QuickSalePayLine first;
    first.paymentMethodId = 1;
    QuickSalePayLine second;
    second.paymentMethodId = 2;
    s.paymentEntries = {first, second};
    return s;
}

}  // namespace

// 1,000 cart and payment events on a cart of 200 lines (catalogue of 2,000 products).
static void BM_QuickSaleThousandEventsOn200Lines(benchmark::State &state) {
    benchsupport::ensureApp();
    const QuickSaleState initial = stateWith(2000, 200);
    int published = 0;
    for (auto _ : state) {
        QuickSaleBloc bloc(nullptr, nullptr, nullptr, nullptr, nullptr, initial);
        QObject::connect(&bloc, &StateHolderBase::stateChanged, [&] { ++published; });
        for (int i = 0; i < 1000; ++i) {
            const QuickSaleState &s = bloc.state();
            const CreateSaleLineRequest &line = s.items[i % 200];
            switch (i % 5) {
            case 0: bloc.add(QuickSaleLineAdded{line}); break;
            case 1: bloc.add(QuickSaleProductDecrement{line.productId, line.unitPrice}); break;
            case 2: bloc.add(QuickSalePayAmountChanged{0, 100.0 + i}); break;
            case 3: bloc.add(QuickSaleDiscountUpdated{double(i % 7)}); break;
            default: bloc.add(QuickSaleProductQuantitySet{line.productId, line.productName, line.unitPrice, 3}); break;
            }
        }
    }
    state.counters["published_per_pass"] = double(published) / double(state.iterations());
}
BENCHMARK(BM_QuickSaleThousandEventsOn200Lines)->Unit(benchmark::kMillisecond);

// One published state (a discount change) while the state holds a catalogue of 20,000 products.
static void BM_QuickSalePublishWith20kProducts(benchmark::State &state) {
    benchsupport::ensureApp();
    QuickSaleBloc bloc(nullptr, nullptr, nullptr, nullptr, nullptr, stateWith(20000, 20));
    int published = 0;
    QObject::connect(&bloc, &StateHolderBase::stateChanged, [&] { ++published; });
    double discount = 0;
    for (auto _ : state) {
        discount = discount > 5 ? 0 : discount + 1;
        bloc.add(QuickSaleDiscountUpdated{discount});
    }
    if (published < state.iterations()) state.SkipWithError("a discount change was not published");
}
BENCHMARK(BM_QuickSalePublishWith20kProducts)->Unit(benchmark::kMicrosecond);
