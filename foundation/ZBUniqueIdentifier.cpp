#include "ZBUniqueIdentifier.h"

#include <QString>
#include <QUuid>

QString ZBUniqueIdentifier::zbUniqueIdentifierString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
