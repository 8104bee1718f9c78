#pragma once

#include <curl/curl.h>

// A party to the process-wide multi handle: told when its easy handle's transfer
// has ended. Called on the main thread, outside every curl callback.
class ZBCurlTransfer
{
public:
    virtual void curlTransferDone(CURLcode result) = 0;

protected:
    ~ZBCurlTransfer() = default;
};
