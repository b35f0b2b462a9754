// ZtASIOSvcImpl (user mode, both builds): the ASIO settings service.

#include "ztasiosvcimpl.h"

#include "ztservicename.h"

ZtASIOSvcImpl::ZtASIOSvcImpl(const char* name, const GUID& propertySet) : fPropertySet(propertySet), fInitialised(false)
{
    // The name is copied bounded into fName. fInitialised records whether the link accepted it.
    ZtCopyServiceName(fName, sizeof(fName), name);
    fInitialised = fASIO.SetLinkName(fName);
}

ZtASIOSvcImpl::~ZtASIOSvcImpl()
{
    Release();
}

uint32_t ZtASIOSvcImpl::GetString(char* buffer, uint32_t size)
{
    // Size is checked before buffer, so a null buffer with a small size reports a buffer that is
    // too small. At most kZtASIOTextBufferMin - 1 characters are read, however large size is.
    if (size < kZtASIOTextBufferMin)
        return kZtDMErrBufferTooSmall;
    if (!buffer)
        return kZtDMErrBadArgument;
    return fASIO.GetText(buffer, kZtASIOTextBufferMin - 1) ? kZtDMOK : kZtDMErrASIORequest;
}

uint32_t ZtASIOSvcImpl::GetPair(uint32_t* first, uint32_t* second)
{
    if (!first || !second)
        return kZtDMErrBadArgument;
    uint32_t record[3] = {};
    uint32_t current[2] = {};
    // Both reads must succeed, or neither output is written.
    if (!fASIO.GetWords(20, record, 3) || !fASIO.GetWords(12, current, 2))
        return kZtDMErrASIORequest;
    *second = record[2];
    *first = current[1];
    return kZtDMOK;
}

uint32_t ZtASIOSvcImpl::SetPair(uint32_t first, uint32_t second)
{
    // The second value is not sent when sending the first one fails.
    if (!fASIO.SendValue(11, first) || !fASIO.SendValue(19, second))
        return kZtDMErrASIORequest;
    return kZtDMOK;
}

uint32_t ZtASIOSvcImpl::SetFlag(uint8_t on)
{
    return fASIO.Send(on ? 15 : 16) ? kZtDMOK : kZtDMErrASIORequest;
}
