/*
 * Factory for a fresh record: no flags set, no credentials.
 */
#include "ZBPasswordRequestInfo.h"

std::unique_ptr<ZBPasswordRequestInfo> ZBPasswordRequestInfo::passwordRequestInfo()
{
    return std::make_unique<ZBPasswordRequestInfo>();
}
