// The writer processes of StoreProcessTest.FourWriterProcessesAndAReaderKeepEveryAppend:
//
//   model_tests_store_writer <store file> <conversation row id>
//
// appends at least 200 prompts to the conversation, then prints "appended <n>".

#include "../StoreAppends.h"

#include "TestSupport.h"
#include "support/AppSettings.h"
#include "support/ChildProcess.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    ChildProcess::ignoreSigpipe();
    const QStringList arguments = QCoreApplication::arguments();
    bool isNumber = false;
    const qint64 row = arguments.value(2).toLongLong(&isNumber);
    if (arguments.size() != 3 || !isNumber) {
        std::fprintf(stderr, "usage: %s <store file> <conversation row id>\n", argv[0]);
        return 2;
    }
    try {
        auto persistence = Persistence::setup(arguments[1]);
        const PersistentIdentifier conversation{QStringLiteral("Conversation"), row};
        const int appended = TestSupport::await(appendUntil(persistence, conversation, 200, nullptr));
        std::printf("appended %d\n", appended);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "an append failed: %s\n", error.what());
        return 1;
    }
}
