// The second process of the layout measure's test: prints the measure this
// process has, as a start of the application reads or takes it (its cache
// folder is the test's XDG_CACHE_HOME), with what a character no face draws
// weighs by it; with `settled`, once more when the process is done with it
// (a measure of its own taken where it does not believe the kept one):
//
//   app_views_tests_layoutcost [settled]
//     → "<latin> <ordinary> <undrawn> <emoji> <undrawn weight>" (a line each time)

#include "LayoutMeasure.h"
#include "shell/views/TextLayoutCost.h"
#include "support/AppSettings.h"

#include "support/DisplayBudget.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>

namespace {
void print(const TextLayoutCost::Rates& rates) {
    std::printf("%.17g %.17g %.17g %.17g %lld\n", rates.latin, rates.ordinary, rates.undrawn, rates.emoji,
                qlonglong(DisplayBudget::undrawnCharacterWeight()));
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    AppIdentity::apply();
    TextLayoutCost::install();
    QObject measuring;
    if (!LayoutMeasure::waitUntilKnown(measuring))
        return 1;
    print(*TextLayoutCost::measured());
    if (argc < 2 || std::strcmp(argv[1], "settled") != 0)
        return 0;
    if (!LayoutMeasure::waitFor(TextLayoutCost::isSettled, 60000))
        return 2;
    print(*TextLayoutCost::measured());
    return 0;
}
