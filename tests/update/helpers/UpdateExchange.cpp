// The install script's exchange step as the tests run it: what the
// executable does with its internal argument.
//
//   update_tests_exchange --update-exchange <MANIFEST sha256> <copy> <folder>

#include "update/AppUpdateExchange.h"

int main(int argc, char** argv) {
    return AppUpdateExchange::main(argc, argv);
}
