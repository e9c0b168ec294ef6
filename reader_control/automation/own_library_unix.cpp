// Which loaded library holds this code, as the dynamic linker knows it.
#include "automation/class_registry_p.h"

#include <velorin/class_factory.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace velorin {

QString ownLibraryPath(QString &problem)
{
    Dl_info info{};
    void *entry = reinterpret_cast<void *>(&DllGetClassObject);
    if (dladdr(entry, &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        problem = QStringLiteral("the file holding the control's code cannot be determined");
        return QString();
    }
    // The file must be a loaded library whose exported entry point is this very code.
    void *handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    const bool isThisLibrary = handle && dlsym(handle, "DllGetClassObject") == entry;
    if (handle)
        dlclose(handle);
    QString path = QDir::cleanPath(QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath());
    if (!isThisLibrary) {
        problem =
            QStringLiteral("the control is linked into %1, which is not its library").arg(path);
        return QString();
    }
    return path;
}

} // namespace velorin
