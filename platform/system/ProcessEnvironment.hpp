#pragma once
// Environment variables Veltrane sets for its own libraries (Mesa's shader cache,
// platform/gpu/ShaderCacheSeed.hpp) and keeps from the programs it starts: xdg-open, the Finder stand-in, a
// settings command or the relaunch after an update gets the environment this process was started with.
// Threads: setOwnEnvironmentVariable on the main thread before any other thread exists; the rest on any.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace veltrane {

// Sets `name` to `value` for this process only, remembering what the process was started with.
void setOwnEnvironmentVariable(const std::string &name, const std::string &value);

// The environment this process was started with, "NAME=value" each (for QProcess::setEnvironment, or
// posix_spawn once encoded).
QStringList startingEnvironment();

// QProcess::startDetached in the starting environment; `pid` as QProcess gives it.
[[nodiscard]] bool startDetachedProgram(const QString &program, const QStringList &arguments, qint64 *pid = nullptr);

} // namespace veltrane
