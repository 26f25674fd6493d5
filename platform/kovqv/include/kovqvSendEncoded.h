/*
 * kovqvSendEncoded.h - a send of a message its sender wrote as bytes itself.
 *
 * kovqvTransport_SendEncoded sends the message whose byte image (kovqvMsg.h: "KVM1",
 * the u32 length of the whole image, then the message encoding) is `image`, on
 * `subject`, without a reply subject: the same frame kovqvTransport_Send makes of that
 * message, without building the message or encoding it. A server that writes a large
 * answer straight from its records saves both.
 *
 * As kovqvMsg_CreateFromBytes, it reads at most `size` bytes, and the image's own
 * length must fit in them; its header is checked, its message is sent as it is, and receivers check it as they check every frame: a
 * message that is not in its canonical encoding is dropped by them. Over a network
 * transport a reply (an inbox subject) goes out at once, as kovqvTransport_Send sends
 * replies; every other send, and every send within the process, is made of the message
 * read back from the image, with kovqvTransport_Send's checks and statuses.
 */
#ifndef KOVQV_SEND_ENCODED_H
#define KOVQV_SEND_ENCODED_H

#include "kovqv.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

kovqv_status kovqvTransport_SendEncoded(kovqvTransport transport, const char* subject, const void* image,
                                        uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
