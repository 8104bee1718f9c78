#pragma once

#include <curl/curl.h>

#include <memory>

// Owners of libcurl's C handles, so that every path out of a function releases them.
struct ZBCurlEasyDeleter
{
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct ZBCurlMultiDeleter
{
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
struct ZBCurlSlistDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

using ZBCurlEasyHandle = std::unique_ptr<CURL, ZBCurlEasyDeleter>;
using ZBCurlMultiHandle = std::unique_ptr<CURLM, ZBCurlMultiDeleter>;
using ZBCurlHeaderList = std::unique_ptr<curl_slist, ZBCurlSlistDeleter>;
