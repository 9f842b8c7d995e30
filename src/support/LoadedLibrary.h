#pragma once

// A shared library opened when first needed rather than with the program,
// and never closed (the libraries we load keep global state). Its functions
// are looked up by name into typed pointers; the first that is missing, or
// the library itself, is said in `failure()`.
//
//   LoadedLibrary library("libfoo.so.1");
//   library.resolve(table.foo_open, "foo_open");
//   if (!library.failure().isEmpty()) { /* report it */ }

#include <QString>

#include <type_traits>

#include <dlfcn.h>

class LoadedLibrary {
public:
    explicit LoadedLibrary(const char* soname)
        : m_soname(soname), m_handle(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (!m_handle)
            m_failure = QString::fromLocal8Bit(dlerror());
    }

    template <typename Function> void resolve(Function& function, const char* name) {
        if (!m_failure.isEmpty())
            return;
        function = reinterpret_cast<std::remove_reference_t<Function>>(dlsym(m_handle, name));
        if (!function)
            m_failure = QStringLiteral("%1 has no %2").arg(QLatin1String(m_soname), QLatin1String(name));
    }

    const QString& failure() const { return m_failure; }

private:
    const char* m_soname;
    void* m_handle;
    QString m_failure;
};
