// The payloads of the printer's answers and events, read into their records.
//
// Every function reads one payload as the printer sent it. A payload shorter
// than its fields fails with VtlFormatError "VTL frame too short"; bytes after
// the last field are ignored; texts are repaired UTF-8 (VtlReader). The
// payloads come from the printer (or whoever answers in its place): these are
// the session client's only readers of them.
#pragma once

#include "Base/Bytes.h"
#include "Vtl/VtlMessages.h"
#include "Vtl/VtlProtocol.h"
#include "Vtl/VtlRemote.h"

#include <cstdint>

namespace vantrel::VtlAnswers {

// HELLO_OK.
VtlHello hello(ByteView payload);
// JOB_OK, JOB_WAIT or JOB_NO (any other type reads as JOB_NO).
VtlGrant grant(VtlType type, ByteView payload);
// JOB_NO.
VtlRefusal refusal(ByteView payload);
// PAGE_GO and PAGE_AGAIN: the page number.
int page(ByteView payload);
// CANCEL_OK: whether the printer knew the job.
bool cancelled(ByteView payload);
// JOB_EVENT.
VtlJobEvent event(ByteView payload);
// JOB_DONE.
VtlJobDone done(ByteView payload);
// DUP_EVENT.
VtlDupEvent dup(ByteView payload);
// SET_DONE.
VtlSetResult setDone(ByteView payload);
// FW_RESULT.
VtlFwResult firmware(ByteView payload);
// RM_INVITE_OK.
RmInviteOk invite(ByteView payload);
// RM_DONE.
RmDone rmDone(ByteView payload);

} // namespace vantrel::VtlAnswers
