// The pages of one interface with several requests in flight, handed on in
// page order. Pages k … k+N-1 are asked for at once; each answer is read as
// it arrives (OAuth2Client::ReadAnswer), and the pages are handed on to the
// paging guard and the row list strictly in page order, so that the rows,
// the errors and the end of the walk are those of OAuth2Client::GetAllRows:
// - the first page without rows ends the walk; the pages asked for beyond
//   it are cancelled or dropped unread;
// - the first failing page in page order decides the error; the pages after
//   it are dropped;
// - an A401OT refusal gets one new token for every request in flight: a
//   request refused with a token older than the current one is sent again
//   with the current one; each page may be refused kMaxTokenRetries times.
// At most N pages are held beyond those the row list keeps.
//
// Thread contract: runs on the thread that pages, which alone uses `client`
// and `transport` meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fetcher.h"
#include "platform/status.h"
#include "sdk/oauth2_client.h"
#include "sdk/row_list.h"

namespace sdk {

// Pages 1, 2, 3 … of `apiPath` until one has no rows, up to `inFlight`
// requests at a time over `transport`, sent with `client`'s credentials. On
// error `rows` holds the rows of the pages before the failing one.
base::Status GetAllRowsInFlight(OAuth2Client* client, http::GetsInFlight* transport,
                                const std::string& apiPath, int64_t pageSize, int inFlight,
                                RowList* rows);

}  // namespace sdk
