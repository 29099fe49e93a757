/*
 * Gives child processes the environment this process began with, although it changes variables for
 * itself. The setter remembers the value it first displaces, and the child's list is the current
 * environment with those values put back, so a variable changed by any other route reaches
 * children as it is now. The list is built anew at each start.
 */
#include "platform/system/ProcessEnvironment.hpp"

#include <QProcessEnvironment>

#include <cstdlib>
#include <map>
#include <optional>

namespace veltrane {

namespace {

// Each variable set through setOwnEnvironmentVariable with its value at start (absent: unset then). Written
// only before other threads exist.
std::map<std::string, std::optional<std::string>> &startingValues() {
    static std::map<std::string, std::optional<std::string>> values;
    return values;
}

} // namespace

void setOwnEnvironmentVariable(const std::string &name, const std::string &value) {
    auto &values = startingValues();
    // Only the first call for a name records: setting 1 to 2 and then to 3 still gives children 1.
    // The old value is copied before setenv, which may overwrite what getenv points to.
    if (!values.contains(name)) {
        const char *was = std::getenv(name.c_str());
        values[name] = was ? std::optional<std::string>(was) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

QStringList startingEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : startingValues()) {
        if (value)
            environment.insert(QString::fromStdString(name), QString::fromStdString(*value));
        else
            environment.remove(QString::fromStdString(name));
    }
    return environment.toStringList();
}

bool startDetachedProgram(const QString &program, const QStringList &arguments, qint64 *pid) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setEnvironment(startingEnvironment());
    return process.startDetached(pid);
}

} // namespace veltrane
