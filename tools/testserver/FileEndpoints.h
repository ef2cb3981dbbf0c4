#pragma once

class TestServer;

// The file server's HTTPS endpoints under "/file/{id}", on FileStore:
//   HEAD  "Range: bytes=N-" (N bytes held) and "Tail": base64 of the last 31 bytes held
//         (all of them when fewer); 404 for an unknown id.
//   POST  "Content-Range: bytes A-B/S": keeps the first A bytes and appends the body as it
//         arrives; 416 when A is past what is held; 200 when the body is complete.
//   GET   the file, or from N on with "Range: bytes=N-" (206 with "Content-Range"); the
//         body may be cut short (FileStore::cutDownloadsAt).
// A removed file answers 410 to all three.
void registerFileEndpoints(TestServer &server);
