#pragma once

// The names of a connector profile's properties, written by the side that asks for a connection
// and read by the ports, the publishers and the tools. Every use spells a key through these, so a
// typo is a compile error rather than a property nobody reads.
namespace RTC {
namespace ConnectorProperty {

// What a provider announces and a connector asks for.
inline constexpr char kDataType[] = "dataport.data_type";
inline constexpr char kInterfaceType[] = "dataport.interface_type";  // "CORBA_Any"
inline constexpr char kDataflowType[] = "dataport.dataflow_type";    // "Push" or "Pull"
// Push connectors only: "Flush", "New" or "Periodic"; absent means "New".
inline constexpr char kSubscriptionType[] = "dataport.subscription_type";
// Periodic connectors only: the push rate in Hz, as a decimal string.
inline constexpr char kPushRate[] = "dataport.push_rate";
// Push connectors only: "twoway" (absent means so) waits for each put's reply; "oneway" sends each
// put without one (see PublisherFactory).
inline constexpr char kPushCall[] = "dataport.push_call";

// The object reference of the port a consumer talks to: announced by that port's provider during
// connect, or put in by the caller when the port lives outside a component.
inline constexpr char kInPortRef[] = "dataport.corba_any.inport_ref";
inline constexpr char kOutPortRef[] = "dataport.corba_any.outport_ref";

// Why a connect was refused, added to the caller's profile beside the return code.
inline constexpr char kConnectReason[] = "connect.reason";
// Where the connect call came from ("giop:tcp:HOST:PORT"), set by the port it was made on: who
// holds a connector that names no peer port (a tool that publishes or echoes), for mwctl doctor.
inline constexpr char kConnectOrigin[] = "connect.origin";

}  // namespace ConnectorProperty

// The shared-memory road of push connectors (the in-port side: port/ShmInPortProvider.h).
namespace ShmProperty {
inline constexpr char kInterfaceType[] = "shared_memory";
// Written by the in-port's side: the segment's path (in the private socket directory) and its
// number of slots.
inline constexpr char kSegment[] = "dataport.shared_memory.segment";
inline constexpr char kSlots[] = "dataport.shared_memory.slots";
// The segment's token (decimal): the writer checks that the segment it mapped holds it.
inline constexpr char kToken[] = "dataport.shared_memory.token";
// The host name of the in-port's process: a writer takes the ring only on the host of that name,
// as a peer takes a Unix-domain socket only on the host its reference names (processes of two
// hosts may share one file system).
inline constexpr char kHost[] = "dataport.shared_memory.host";
// port.shared_memory: "auto" (the default) offers and takes this road for CORBA_Any push
// connectors between processes of one host and user, falling back to CORBA; "off" takes it only
// when a connector asks for shared_memory.
inline constexpr char kOption[] = "port.shared_memory";
}  // namespace ShmProperty
}  // namespace RTC
