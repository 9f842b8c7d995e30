// The writer processes of StoreProcessTest.FourWriterProcessesAndAReaderKeepEveryAppend:
//
//   model_tests_store_writer <store file> <conversation row id>
//
// appends at least 200 prompts to the conversation, then prints "appended <n>".
// For the store's start as another user (StoreAccessTest):
//
//   model_tests_store_writer <store file> open
//
// opens the store, prints "read-only <0|1> items <n>" and the read-only
// reason on the next line, or "failed" and the failure.

#include "../StoreAppends.h"

#include "TestSupport.h"
#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "support/AppSettings.h"
#include "support/ChildProcess.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    ChildProcess::ignoreSigpipe();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[2] == QLatin1String("open")) {
        try {
            auto persistence = Persistence::setup(arguments[1]);
            std::printf("read-only %d items %lld\n%s\n", persistence->isReadOnly() ? 1 : 0,
                        static_cast<long long>(persistence->mainContext().count<ConversationItem>()),
                        persistence->readOnlyReason().toUtf8().constData());
        } catch (const std::exception& error) {
            std::printf("failed\n%s\n", error.what());
        }
        return 0;
    }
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
