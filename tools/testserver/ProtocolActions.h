#pragma once

class TestServer;

// Registers the handler of every protocol action the stand-in server answers. Each area of
// the protocol has its own register function, called from here.
void registerProtocolActions(TestServer &server);
