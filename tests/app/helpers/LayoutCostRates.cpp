// The second process of the layout measure's test: prints the rates this
// process judges by, as a start of the application reads or takes them (its
// cache folder is the test's XDG_CACHE_HOME); with `checked`, once more after
// they are checked by a measure taken again:
//
//   app_views_tests_layoutcost [checked]   → "<latin> <ordinary> <undrawn> <emoji>" (a line each time)

#include "LayoutMeasure.h"
#include "shell/views/TextLayoutCost.h"
#include "support/AppSettings.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>

namespace {
void print(const TextLayoutCost::Rates& rates) {
    std::printf("%.17g %.17g %.17g %.17g\n", rates.latin, rates.ordinary, rates.undrawn, rates.emoji);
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
    if (argc < 2 || std::strcmp(argv[1], "checked") != 0)
        return 0;
    if (!LayoutMeasure::waitFor(TextLayoutCost::isChecked, 60000))
        return 2;
    print(*TextLayoutCost::measured());
    return 0;
}
