// The second process of the layout measure's test: prints the rates this
// process judges by, as a start of the application reads or takes them (its
// cache folder is the test's XDG_CACHE_HOME):
//
//   app_views_tests_layoutcost      → "<latin> <ordinary> <undrawn> <emoji>"

#include "shell/views/TextLayoutCost.h"
#include "support/AppSettings.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    AppIdentity::apply();
    TextLayoutCost::install();
    const TextLayoutCost::Rates rates = TextLayoutCost::rates();
    std::printf("%.17g %.17g %.17g %.17g\n", rates.latin, rates.ordinary, rates.undrawn, rates.emoji);
    return 0;
}
